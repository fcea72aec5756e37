#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mirel/base/unique_fd.h"

namespace kesto {

// A request body: read once from the start, rewound when the transport has to
// send it again. Used by one request thread at a time.
class Body {
  public:
    virtual ~Body() = default;
    // Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on failure
    // (with `error` set).
    virtual long read(char* buffer, std::size_t size, std::string* error) = 0;
    // Back to the first byte; false when the body cannot go back.
    virtual bool rewind() = 0;
    // Length known before sending, -1 when unknown.
    virtual std::int64_t length() const = 0;
};

// Bytes held in memory.
class StringBody : public Body {
  public:
    explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
    long read(char* buffer, std::size_t size, std::string* error) override;
    bool rewind() override {
        offset_ = 0;
        return true;
    }
    std::int64_t length() const override {
        return static_cast<std::int64_t>(bytes_.size() - offset_);
    }

  private:
    std::string bytes_;
    std::size_t offset_ = 0;
};

// The first `length` bytes of an open file: its size when it was opened, so
// lines appended while it is sent are not part of this body.
class FileBody : public Body {
  public:
    // The file at `path` with its current size; nullptr with `error` set when it
    // cannot be opened or examined.
    static std::unique_ptr<FileBody> open(const std::string& path, std::string* error);
    FileBody(mirel::UniqueFd fd, std::int64_t length) : fd_(std::move(fd)), length_(length) {}
    long read(char* buffer, std::size_t size, std::string* error) override;
    bool rewind() override {
        offset_ = 0;
        return true;
    }
    std::int64_t length() const override { return length_; }

  private:
    mirel::UniqueFd fd_;
    std::int64_t length_;
    std::int64_t offset_ = 0;
};

// A stream with no length known before sending (sent chunked).
class StreamBody : public Body {
  public:
    explicit StreamBody(std::unique_ptr<Body> inner) : inner_(std::move(inner)) {}
    long read(char* buffer, std::size_t size, std::string* error) override {
        return inner_->read(buffer, size, error);
    }
    bool rewind() override { return inner_->rewind(); }
    std::int64_t length() const override { return -1; }

  private:
    std::unique_ptr<Body> inner_;
};

}  // namespace kesto
