// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// A TCP relay on 127.0.0.1 in front of a loopback server, on a thread of its own. Once
// told, it cuts the next connection after the server has sent a given number of bytes to
// the client, as a broken network would; the others pass whole.
class CuttingProxy
{
public:
    explicit CuttingProxy(std::uint16_t targetPort);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy &) = delete;
    CuttingProxy &operator=(const CuttingProxy &) = delete;

    std::uint16_t port() const { return port_; }
    void cutNextAfter(std::int64_t bytes) { cutAfter_ = bytes; }

private:
    void run();
    void relay(int client, std::int64_t cutAfter);

    std::uint16_t targetPort_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<std::int64_t> cutAfter_{-1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
