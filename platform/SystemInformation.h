#pragma once
// Facts about the machine and the running process for the start-up log.
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

class SystemInformation {
public:
    // Kernel name and CPU architecture, e.g. "Linux x86_64".
    static QString Architecture();
    // The distribution's name and the kernel release, e.g.
    // "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
    static QString OSVersionString();
    // Processors online (at least 1).
    static int ProcessorCount();
    // The processor's brand text from /proc/cpuinfo ("" when unknown).
    static QString CPUBrandString();
    // Memory the system can still hand out without swapping, in bytes.
    static std::uint64_t AvailableRAM();
    // Installed memory, in bytes.
    static std::uint64_t PhysicalRAM();
    // Bytes the process' heap has in use right now.
    static std::uint64_t ProcessMemoryInUse();

    // Whole mebibytes, truncated toward zero.
    static std::uint64_t Mebibytes(std::uint64_t bytes) { return bytes / 1024 / 1024; }

    // Parsers of the kernel's text files, exposed for tests.
    static QString cpuBrandFromCpuinfo(QByteArrayView cpuinfo);
    // A "Key:   123 kB" line of /proc/meminfo, in bytes.
    static std::optional<std::uint64_t> meminfoBytes(QByteArrayView meminfo, QByteArrayView key);
};
