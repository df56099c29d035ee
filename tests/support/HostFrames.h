#pragma once
// How deep the program is inside the host's code: every call that the host shield passes on to the
// host double counts as one frame. The allocation hooks count only what happens outside host frames,
// which is the server's own work.
namespace quorlin_test {

inline int g_hostFrames = 0;

class HostFrame {
public:
    HostFrame() noexcept { ++g_hostFrames; }
    ~HostFrame() { --g_hostFrames; }
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;
};

inline bool InHostFrame() noexcept
{
    return g_hostFrames > 0;
}

} // namespace quorlin_test
