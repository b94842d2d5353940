#include "platform/SystemInformation.h"

#include <QFile>
#include <QList>
#include <QSysInfo>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer run time's allocator statistics (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <sys/utsname.h>
#include <unistd.h>

namespace {
QByteArray readProcFile(const char* path)
{
    // /proc files report a size of 0, so read until the end.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "key<blanks>: value" lines of /proc files.
std::optional<QByteArray> procValue(QByteArrayView text, QByteArrayView key)
{
    for (const QByteArray& line : QByteArray(text.data(), text.size()).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        if (line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}
} // namespace

QString SystemInformation::Architecture()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::currentCpuArchitecture();
    return QString::fromLocal8Bit(names.sysname) + QLatin1Char(' ') + QString::fromLocal8Bit(names.machine);
}

QString SystemInformation::OSVersionString()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
}

int SystemInformation::ProcessorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

QString SystemInformation::cpuBrandFromCpuinfo(QByteArrayView cpuinfo)
{
    // x86 names it "model name"; several ARM kernels only give "Hardware" or
    // a "Model" line.
    for (const char* key : {"model name", "Hardware", "Model", "cpu model"}) {
        if (auto value = procValue(cpuinfo, key); value && !value->isEmpty())
            return QString::fromUtf8(value->simplified());
    }
    return {};
}

QString SystemInformation::CPUBrandString()
{
    // The whole file describes every processor, asking each for its clock
    // on the way. The first-choice "model name" line stands in the first
    // processor's lines where there is one, so those are looked at first.
    QFile file(QStringLiteral("/proc/cpuinfo"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QByteArray head = file.read(4096);
        const qsizetype complete = head.lastIndexOf('\n');
        if (complete > 0) {
            if (auto name = procValue(QByteArrayView(head).first(complete), "model name"); name && !name->isEmpty())
                return QString::fromUtf8(name->simplified());
        }
    }
    return cpuBrandFromCpuinfo(readProcFile("/proc/cpuinfo"));
}

std::optional<std::uint64_t> SystemInformation::meminfoBytes(QByteArrayView meminfo, QByteArrayView key)
{
    const auto value = procValue(meminfo, key);
    if (!value)
        return std::nullopt;
    const QList<QByteArray> parts = value->simplified().split(' ');
    bool ok = false;
    const qulonglong number = parts.value(0).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    const QByteArray unit = parts.value(1).toLower();
    if (unit.isEmpty())
        return number;
    if (unit == "kb")
        return number * 1024;
    return std::nullopt;
}

std::uint64_t SystemInformation::AvailableRAM()
{
    if (auto bytes = meminfoBytes(readProcFile("/proc/meminfo"), "MemAvailable"))
        return *bytes;
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : 0;
}

std::uint64_t SystemInformation::PhysicalRAM()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return std::uint64_t(pages) * std::uint64_t(pageSize);
    return meminfoBytes(readProcFile("/proc/meminfo"), "MemTotal").value_or(0);
}

std::uint64_t SystemInformation::ProcessMemoryInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer replaces the C library's allocator, whose figures then
    // read 0; its own allocator knows what is in use.
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd);
#endif
}
