/*
 * Finds where one JSON text ends, one byte at a time, with a state machine. feed passes each byte
 * to step, which acts according to expect_. Open containers are stacked in brackets_, numbers are
 * walked through their own sub-state in stepNumber, and literals are matched through literal_.
 * When a value ends, valueEnded moves to Done at the top level, or to CommaOrEnd inside a
 * container. A byte that only ends a number is handed back unconsumed so feed steps it again in
 * the new state. fail records why and sets Bad, after which feed stops. finish completes a
 * top-level number that the stream ended on.
 */
#include "extension/json_text_scanner.h"

namespace mirel::extension {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

jsonTextScanner::State jsonTextScanner::state() const {
    if (expect_ == Expect::Done)
        return State::Complete;
    return expect_ == Expect::Bad ? State::Malformed : State::Incomplete;
}

// Because fail is called before feed advances, offset_ is the zero-based position of the refused
// byte: "[}" gives byte 1. feed still counts that byte as taken once step returns.
void jsonTextScanner::fail(const std::string& why) {
    expect_ = Expect::Bad;
    error_ = why + " at byte " + std::to_string(offset_);
}

void jsonTextScanner::valueEnded() {
    // Only a value that closes the outermost container, or stands alone, completes the text.
    if (brackets_.empty())
        expect_ = Expect::Done;
    else
        expect_ = Expect::CommaOrEnd;
}

void jsonTextScanner::open(char bracket) {
    // Depth is checked before the push, so the 65th nested bracket fails while 64 levels pass.
    if (brackets_.size() >= kMaxDepth)
        return fail("nested deeper than " + std::to_string(kMaxDepth));
    brackets_ += bracket;
    expect_ = bracket == '{' ? Expect::KeyOrEnd : Expect::ValueOrEnd;
}

void jsonTextScanner::close(char bracket) {
    // The innermost open bracket must match: "[}" fails, and so does a closer at depth 0.
    if (brackets_.empty() || brackets_.back() != (bracket == '}' ? '{' : '['))
        return fail("a bracket that closes nothing open");
    brackets_.pop_back();
    valueEnded();
}

// For "-0.5e+3" the states run Minus, Zero, Dot, Fraction, E, ESign, Exponent.
bool jsonTextScanner::stepNumber(char c) {
    switch (number_) {
        case Number::Minus:
            // After a fail, true is still returned so the byte is taken. feed then stops on Bad,
            // which makes the later state assignments harmless.
            if (c == '0')
                number_ = Number::Zero;
            else if (isDigit(c))
                number_ = Number::Integer;
            else
                fail("a sign without digits");
            return true;
        case Number::Zero:
        case Number::Integer:
            // Zero accepts no further digit. In "01" at the top level, '1' ends the number, so the
            // text is complete as "0" and '1' is not taken. Inside a container, '1' is then
            // refused as no comma.
            if (isDigit(c) && number_ == Number::Integer)
                return true;
            if (c == '.') {
                number_ = Number::Dot;
                return true;
            }
            if (c == 'e' || c == 'E') {
                number_ = Number::E;
                return true;
            }
            break;
        case Number::Dot:
            if (!isDigit(c))
                fail("a decimal point without digits");
            number_ = Number::Fraction;
            return true;
        case Number::Fraction:
            if (isDigit(c))
                return true;
            if (c == 'e' || c == 'E') {
                number_ = Number::E;
                return true;
            }
            break;
        case Number::E:
            if (c == '+' || c == '-') {
                number_ = Number::ESign;
                return true;
            }
            // When the exponent has no sign, the same byte must be its first digit.
            [[fallthrough]];
        case Number::ESign:
            if (!isDigit(c))
                fail("an exponent without digits");
            number_ = Number::Exponent;
            return true;
        case Number::Exponent:
            if (isDigit(c))
                return true;
            break;
    }
    // The number ended before `c`, which belongs to what follows.
    valueEnded();
    return false;
}

bool jsonTextScanner::step(char c) {
    switch (expect_) {
        case Expect::Value:
        // Only ValueOrEnd, reached right after '[', accepts ']'. "[]" passes, while "[1,]" fails
        // because ',' leads to Value.
        case Expect::ValueOrEnd:
            if (isBlank(c))
                return true;
            if (c == '{' || c == '[') {
                open(c);
            } else if (c == '"') {
                expect_ = Expect::String;
                key_ = false;
            } else if (c == '-' || isDigit(c)) {
                expect_ = Expect::Number;
                number_ = c == '-' ? Number::Minus : c == '0' ? Number::Zero : Number::Integer;
            } else if (c == 't' || c == 'f' || c == 'n') {
                expect_ = Expect::Literal;
                // literal_ points into the rest of the word that the first letter chose.
                literal_ = c == 't' ? "rue" : c == 'f' ? "alse" : "ull";
            } else if (c == ']' && expect_ == Expect::ValueOrEnd) {
                close(c);
            } else {
                fail("no value where one belongs");
            }
            return true;
        case Expect::Key:
        // Likewise, '}' is accepted only right after '{', so "{\"a\":1,}" fails.
        case Expect::KeyOrEnd:
            if (isBlank(c))
                return true;
            if (c == '"') {
                expect_ = Expect::String;
                key_ = true;
            } else if (c == '}' && expect_ == Expect::KeyOrEnd) {
                close(c);
            } else {
                fail("no member name where one belongs");
            }
            return true;
        case Expect::Colon:
            if (c == ':')
                expect_ = Expect::Value;
            else if (!isBlank(c))
                fail("no colon after a member name");
            return true;
        case Expect::CommaOrEnd:
            if (c == ',')
                expect_ = brackets_.back() == '{' ? Expect::Key : Expect::Value;
            else if (c == '}' || c == ']')
                close(c);
            else if (!isBlank(c))
                fail("no comma or closing bracket after a value");
            return true;
        case Expect::String:
            if (c == '"') {
                if (key_)
                    expect_ = Expect::Colon;
                else
                    valueEnded();
            } else if (c == '\\') {
                expect_ = Expect::Escape;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                fail("a control character inside a string");
            }
            return true;
        case Expect::Escape:
            if (c == 'u') {
                expect_ = Expect::Unicode;
                hexLeft_ = 4;
            } else if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' ||
                       c == 'r' || c == 't') {
                expect_ = Expect::String;
            } else {
                fail("an unknown escape inside a string");
            }
            return true;
        case Expect::Unicode:
            if (!isHex(c))
                fail("a \\u escape without four hex digits");
            else if (--hexLeft_ == 0)
                expect_ = Expect::String;
            return true;
        case Expect::Number:
            return stepNumber(c);
        case Expect::Literal:
            // For example, "tru" followed by 'x' fails on 'x'. When the terminating '\0' is
            // reached, the whole word has matched.
            if (c != *literal_)
                fail("an unknown literal");
            else if (*++literal_ == '\0')
                valueEnded();
            return true;
        case Expect::Done:
        case Expect::Bad:
            // feed never steps in these states, since its loop ends on them first.
            return false;
    }
    return false;
}

// A step that returns false advances nothing, so the same byte is stepped again. Feeding "[12]":
// ']' ends the number, is stepped again, closes the list and completes the text, so 4 bytes are
// taken. Feeding "12 x" takes 2: the blank ends the number at the top level and is not taken.
std::size_t jsonTextScanner::feed(std::string_view bytes) {
    std::size_t taken = 0;
    while (taken < bytes.size() && expect_ != Expect::Done && expect_ != Expect::Bad) {
        if (step(bytes[taken])) {
            ++taken;
            ++offset_;
        }
    }
    return taken;
}

void jsonTextScanner::finish() {
    // Only a pending top-level number is completed. A number inside a container still needs its
    // closing bracket.
    if (expect_ != Expect::Number || !brackets_.empty())
        return;
    // Only states that end on a digit complete the text. A "-", "1." or "1e" at the end leaves it
    // Incomplete.
    if (number_ == Number::Zero || number_ == Number::Integer || number_ == Number::Fraction ||
        number_ == Number::Exponent)
        expect_ = Expect::Done;
}

}  // namespace mirel::extension
