// A dplay_peer child process: commands go to its stdin, its report lines are read back with
// time-outs, and it can be killed or stopped like a crashed or frozen machine.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SessionTestSupport.h"

namespace dplay::test {

class PeerProcess {
public:
    // With a configHome, the peer reads the layer's settings store from there.
    PeerProcess(const std::string& bind, std::uint16_t port, const std::string& configHome = {}) {
        int in[2], out[2];
        // Close-on-exec, so that later peers do not hold this one's input open.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            if (!configHome.empty()) ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            const std::string portText = std::to_string(port);
            // No router here to map ports on.
            ::execl(DPLAY_PEER_PATH, DPLAY_PEER_PATH, "--bind", bind.c_str(), "--port", portText.c_str(),
                    "--no-portmap", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~PeerProcess() {
        if (toChild_ >= 0) ::close(toChild_);
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            // A peer that does not end by itself once its input closes is killed.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                ::usleep(5000);
            }
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void Send(const std::string& command) {
        const std::string line = command + "\n";
        [[maybe_unused]] const ssize_t n = ::write(toChild_, line.data(), line.size());
    }

    // The first unread report line beginning with prefix, waiting up to timeoutMs for it.
    std::optional<std::string> Expect(const std::string& prefix, int timeoutMs = 4000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (std::size_t i = 0; i < lines_.size(); ++i) {
                if (!used_[i] && lines_[i].rfind(prefix, 0) == 0) {
                    used_[i] = true;
                    return lines_[i];
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // Every report line so far (after reading what has arrived within waitMs).
    std::vector<std::string> Lines(int waitMs = 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (
            ReadSome(std::max<int>(0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           until - std::chrono::steady_clock::now())
                                                           .count())))) {
        }
        return lines_;
    }

    int Count(const std::string& prefix, int waitMs = 0) {
        int n = 0;
        for (const std::string& line : Lines(waitMs))
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    void Signal(int signal) { ::kill(pid_, signal); }
    void Kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    bool ReadSome(int timeoutMs) {
        pollfd fd{fromChild_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                lines_.push_back(partial_);
                used_.push_back(false);
                partial_.clear();
            } else {
                partial_.push_back(buffer[i]);
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::vector<bool> used_;
};

}  // namespace dplay::test
