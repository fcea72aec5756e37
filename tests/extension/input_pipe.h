#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "mirel/base/unique_fd.h"

namespace mirel::extension {

// A pipe standing in for the helper's standard input (or its signal pipe).
struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    void send(const std::string& text) {
        ASSERT_EQ(::write(write.get(), text.data(), text.size()), ssize_t(text.size()));
    }
    // Bytes written and not read yet.
    int unread() const {
        int bytes = 0;
        ::ioctl(read.get(), FIONREAD, &bytes);
        return bytes;
    }
    UniqueFd read, write;
};

}  // namespace mirel::extension
