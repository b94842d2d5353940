#pragma once
// A file without read permission is unreadable only to a process that may
// not override file permissions. The suite often runs as root, which may:
// these take that power away, so an unreadable file is unreadable.
#include <cstring>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vtest {

// While it lives, the calling thread may not override file permissions
// (nothing changes for a process that never could).
class NoFileAccessOverride {
public:
    NoFileAccessOverride()
    {
        if (::syscall(SYS_capget, &mHeader, mSaved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, mSaved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        mDropped = ::syscall(SYS_capset, &mHeader, reduced) == 0;
    }
    ~NoFileAccessOverride()
    {
        if (mDropped)
            ::syscall(SYS_capset, &mHeader, mSaved);
    }
    NoFileAccessOverride(const NoFileAccessOverride&) = delete;
    NoFileAccessOverride& operator=(const NoFileAccessOverride&) = delete;

private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2]{};
    bool mDropped = false;
};

// For a child process, before it starts its program: neither it nor its
// program may override file permissions.
inline void dropFileAccessOverrideForChild()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

} // namespace vtest
