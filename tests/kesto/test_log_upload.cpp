/*
 * Tests uploadLogFile, which ships a live log file and then removes the shipped bytes from its
 * front, so lines appended in the meantime survive. A LogFile writer and the uploader share the
 * file on disk, and the simulator's onRequest hook lets a test append while an upload is in
 * flight. The outcome reports the upload and the cleanup separately. A failed upload leaves the
 * file intact, and cleanup refuses when the file no longer begins with the uploaded bytes.
 * removeLeadingBytes is the step that trims the front, and it is also tested on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "mirel/base/logger.h"
#include "mirel/shipping/kesto_client.h"
#include "mirel/shipping/log_upload.h"
#include "tools/object_store_sim/object_store_sim.h"

namespace mirel {
namespace {

// Reads the whole file in binary mode; a missing file gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.start(&error)) << error;
        // The process id in the name keeps parallel runs from sharing a file, and any stale copy
        // is removed before opening.
        path_ = ::testing::TempDir() + "log_upload_" + std::to_string(::getpid()) + "_agent.log";
        std::remove(path_.c_str());
        file_ = LogFile::open(path_);
        ASSERT_TRUE(file_);
        kestoClientSettings settings;
        // Each read of the clock moves it one second forward, so successive uploads get distinct
        // time-based keys and none overwrites another.
        settings.now = [this] {
            return std::chrono::system_clock::from_time_t(1700000000 + tick_++);
        };
        client_ = std::make_unique<kestoClient>(settings);
        client_->updateBasicInfo([&](kestoInfo& info) {
            info.bucketName = "logs-bucket";
            info.endpoint = sim_.ipEndpoint();
            info.logDir = "app_log/pc";
            info.sn = "D1";
            info.id = "test-id";
            info.key = "test-secret";
        });
        ASSERT_EQ(client_->start(), "");
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Every object stored so far, in upload order.
    std::string uploadedBytes() {
        std::string all;
        // Concatenates the objects named by PUT requests in request order; this equals all shipped
        // bytes because each key is distinct.
        for (const auto& request : sim_.requests()) {
            if (request.method != "PUT")
                continue;
            const auto object = sim_.object("logs-bucket", request.key);
            if (object)
                all += object->bytes;
        }
        return all;
    }

    sim::ObjectStoreSim sim_;
    std::string path_;
    std::shared_ptr<LogFile> file_;
    std::unique_ptr<kestoClient> client_;
    std::atomic<int> tick_{0};
};

TEST_F(LogUpload, SuccessShipsAndEmptiesTheFile) {
    file_->append("one\n");
    file_->append("two\n");
    const logUploadOutcome outcome = uploadLogFile(*client_, path_, "sdk");
    EXPECT_TRUE(outcome.uploaded) << outcome.uploadError;
    EXPECT_TRUE(outcome.cleaned) << outcome.cleanError;
    // bytes counts what was shipped: 4 bytes for "one\n" plus 4 for "two\n" makes 8.
    EXPECT_EQ(outcome.bytes, 8u);
    EXPECT_EQ(uploadedBytes(), "one\ntwo\n");
    // The shipped bytes are removed from the file's front.
    EXPECT_EQ(readFile(path_), "");
    const auto requests = sim_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].key.rfind("app_log/pc/D1/", 0), 0u);
    EXPECT_EQ(requests[0].key.substr(requests[0].key.size() - 4), "-sdk");
    // Lines written after the upload land at the start of the emptied file.
    file_->append("three\n");
    EXPECT_EQ(readFile(path_), "three\n");
}

TEST_F(LogUpload, FailuresKeepTheFile) {
    // A CRC mismatch, an unexpected 204 and a 500 all count as failed uploads.
    const sim::StoreFault faults[] = {sim::StoreFault::WrongCrc, sim::StoreFault::NoContent204,
                                      sim::StoreFault::Internal500};
    file_->append("keep me\n");
    // Each fault in turn must fail the upload and leave the file unchanged.
    for (const auto fault : faults) {
        sim_.setFault(fault, 1);
        const logUploadOutcome outcome = uploadLogFile(*client_, path_, "app");
        EXPECT_FALSE(outcome.uploaded);
        EXPECT_FALSE(outcome.uploadError.empty());
        EXPECT_EQ(readFile(path_), "keep me\n");
    }
    client_->setBucketName("");
    // start() still succeeds with an empty bucket, because the check happens at upload time.
    ASSERT_EQ(client_->start(), "");
    EXPECT_EQ(uploadLogFile(*client_, path_, "app").uploadError, "kesto: bucket name is empty");
    EXPECT_EQ(readFile(path_), "keep me\n");
}

TEST_F(LogUpload, EmptyFileIsStoredEmptyAndStaysEmpty) {
    const logUploadOutcome outcome = uploadLogFile(*client_, path_, "sdk");
    EXPECT_TRUE(outcome.uploaded) << outcome.uploadError;
    ASSERT_EQ(sim_.requests().size(), 1u);
    // An empty file still makes one PUT, which stores an empty object.
    EXPECT_EQ(sim_.object("logs-bucket", sim_.requests()[0].key)->bytes, "");
    EXPECT_EQ(readFile(path_), "");
}

TEST_F(LogUpload, LinesWrittenDuringTheUploadAreKept) {
    file_->append("before\n");
    // The hook appends while the request is being served, after the upload has read its bytes.
    sim_.setOnRequest([this](const sim::HttpRequest&) { file_->append("during\n"); });
    const logUploadOutcome outcome = uploadLogFile(*client_, path_, "sdk");
    EXPECT_TRUE(outcome.cleaned) << outcome.cleanError;
    EXPECT_EQ(uploadedBytes(), "before\n");
    // Only the uploaded bytes are removed, and the line appended mid-upload stays.
    EXPECT_EQ(readFile(path_), "during\n");
}

TEST_F(LogUpload, ConcurrentWritersLoseNothing) {
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        // The writer stops once the uploads finish, so written counts exactly the lines that were
        // appended.
        for (int i = 0; i < 4000 && !done; ++i) {
            file_->append("line " + std::to_string(i) + "\n");
            written = i + 1;
        }
        done = true;
    });
    // Up to 20 uploads race the writer, and a last upload after join ships the rest.
    for (int round = 0; round < 20 && !done; ++round) uploadLogFile(*client_, path_, "sdk");
    done = true;
    writer.join();
    uploadLogFile(*client_, path_, "sdk");
    std::string expected;
    for (int i = 0; i < written; ++i) expected += "line " + std::to_string(i) + "\n";
    // Shipped bytes plus remaining bytes must hold every line exactly once, in order, with nothing
    // lost or duplicated.
    EXPECT_EQ(uploadedBytes() + readFile(path_), expected);
}

// A flood during the upload cuts the file to its cap, which makes it a new
// file: the bytes the upload copied are no longer at its front, so the upload
// leaves it as it is instead of removing its newest lines.
TEST_F(LogUpload, FileCutToItsCapDuringTheUploadKeepsItsNewestLines) {
    // The cap is small, so the 400 lines appended during the request exceed it.
    constexpr std::uint64_t kCap = 4096;
    auto capped = LogFile::open(path_, kCap);
    ASSERT_TRUE(capped);
    // These 40 short lines stay well under the cap, so the file is not cut before the upload reads
    // it.
    for (int i = 0; i < 40; ++i) capped->append("before " + std::to_string(i) + "\n");
    std::string last;
    sim_.setOnRequest([&](const sim::HttpRequest&) {
        for (int i = 0; i < 400; ++i) {
            last = "during " + std::to_string(i) + "\n";
            capped->append(last);
        }
    });
    const logUploadOutcome outcome = uploadLogFile(*client_, path_, "sdk");
    EXPECT_TRUE(outcome.uploaded) << outcome.uploadError;
    // The upload itself succeeds, but cleanup refuses and reports the cut.
    EXPECT_FALSE(outcome.cleaned);
    EXPECT_NE(outcome.cleanError.find("cut to its size cap"), std::string::npos)
        << outcome.cleanError;
    const std::string kept = readFile(path_);
    EXPECT_LE(kept.size(), kCap);
    // The cut leaves a marker line in the file saying older lines were removed.
    EXPECT_NE(kept.find("Log: older lines removed"), std::string::npos);
    ASSERT_GE(kept.size(), last.size());
    EXPECT_EQ(kept.substr(kept.size() - last.size()), last);
    // Lines near the end of the flood survive the cut.
    EXPECT_NE(kept.find("during 300\n"), std::string::npos);
}

TEST(RemoveLeadingBytes, KeepsTheTailAndRefusesAShrunkFile) {
    const std::string path = ::testing::TempDir() + "remove_leading_" + std::to_string(::getpid());
    std::ofstream(path) << "0123456789";
    // Removes the first four bytes and keeps the tail.
    EXPECT_EQ(removeLeadingBytes(path, 4), "");
    EXPECT_EQ(readFile(path), "456789");
    // Asking to remove more than the file holds fails and leaves the file unchanged.
    EXPECT_NE(removeLeadingBytes(path, 100), "");
    EXPECT_EQ(readFile(path), "456789");
    // Removing exactly the file's size empties it.
    EXPECT_EQ(removeLeadingBytes(path, 6), "");
    EXPECT_EQ(readFile(path), "");
    // A missing file is an error.
    EXPECT_NE(removeLeadingBytes(path + ".missing", 1), "");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace mirel
