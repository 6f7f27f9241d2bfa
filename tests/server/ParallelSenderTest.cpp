// The helpers that write one batch to many sockets: every job is sent once, whatever the
// batch's size next to the number of threads and to the share that one thread takes at a time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ParallelSender.h"

namespace corvelle::lobbyd {
namespace {

struct Pair {
    int writer = -1;
    int reader = -1;
    std::string text;  // what the writer sends: its own, so a job sent twice or another's shows
    iovec piece{};
};

std::string ReadAll(int descriptor) {
    std::string got;
    char buffer[256];
    for (;;) {
        const ssize_t size = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(size));
    }
}

TEST(ParallelSenderTest, SendsEveryJobOnce) {
    for (int threads : {0, 1, 4}) {
        ParallelSender sender(threads);
        // Empty, fewer jobs than threads, around one claim's worth, and many claims with a rest.
        for (std::size_t count : {0, 1, 3, 7, 8, 9, 16, 17, 301}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", jobs " + std::to_string(count));
            std::vector<Pair> pairs(count);
            std::vector<ParallelSender::Job> jobs;
            for (std::size_t i = 0; i < count; ++i) {
                int ends[2];
                ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
                pairs[i].writer = ends[0];
                pairs[i].reader = ends[1];
                pairs[i].text = "job " + std::to_string(i) + ";";
                pairs[i].piece = {pairs[i].text.data(), pairs[i].text.size()};
            }
            for (Pair& pair : pairs)
                jobs.push_back({pair.writer, &pair.piece, 1, static_cast<qsizetype>(pair.text.size()), 0, 0});
            sender.Send(jobs);
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(jobs[i].sent, static_cast<qsizetype>(pairs[i].text.size())) << "job " << i;
                EXPECT_EQ(jobs[i].error, 0) << "job " << i;
                EXPECT_EQ(ReadAll(pairs[i].reader), pairs[i].text) << "job " << i;
                ::close(pairs[i].writer);
                ::close(pairs[i].reader);
            }
        }
    }
}

}  // namespace
}  // namespace corvelle::lobbyd
