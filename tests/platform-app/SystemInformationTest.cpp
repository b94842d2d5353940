/*
 * Checks the figures reported about the machine in two ways. The parsers are given fixed cpuinfo
 * and meminfo text, so their answers are known exactly, while the live queries are held only to
 * bounds and to agreement with the parsers, since their values differ between machines.
 */
#include "platform/SystemInformation.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(SystemInformation, MebibytesAreTruncatedTowardZero)
{
    struct Case {
        // The cases sit on both sides of 1048576 bytes, one mebibyte: one byte less gives 0, and
        // 1572864, one and a half, gives 1.
        std::uint64_t bytes, mebibytes;
    } cases[] = {{0, 0}, {1048575, 0}, {1048576, 1}, {1572864, 1}, {17179869184ull, 16384}};
    for (const Case& c : cases)
        EXPECT_EQ(SystemInformation::Mebibytes(c.bytes), c.mebibytes) << c.bytes;
}

TEST(SystemInformation, ReadsTheCpuBrandFromCpuinfo)
{
    // The model name comes first, with its double space reduced to one; without it Hardware is
    // preferred to Model, and Model is the last resort. A model name with no value gives an empty
    // brand.
    struct Case {
        const char* cpuinfo;
        const char* brand;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM)  i7-8700 CPU @ 3.20GHz\n",
         "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"processor\t: 0\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\nModel\t\t: Raspberry Pi 4\n", "BCM2835"},
        {"processor\t: 0\nModel\t\t: Raspberry Pi 4 Model B Rev 1.4\n", "Raspberry Pi 4 Model B Rev 1.4"},
        {"processor\t: 0\nmodel name\t:\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemInformation::cpuBrandFromCpuinfo(c.cpuinfo), QString::fromLatin1(c.brand)) << c.cpuinfo;
}

TEST(SystemInformation, TheBrandOfThisMachineIsTheWholeCpuinfosAnswer)
{
    QFile cpuinfo("/proc/cpuinfo");
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    EXPECT_EQ(SystemInformation::CPUBrandString(), SystemInformation::cpuBrandFromCpuinfo(cpuinfo.readAll()));
}

TEST(SystemInformation, ReadsMeminfoLinesInBytes)
{
    const QByteArray meminfo = "MemTotal:       16318156 kB\nMemFree:          802164 kB\n"
                               "MemAvailable:   11212388 kB\nHugePages_Total:       0\n";
    // The kB figures count 1024 bytes each, so 16318156 kB becomes 16709791744 bytes.
    EXPECT_EQ(SystemInformation::meminfoBytes(meminfo, "MemTotal"), std::uint64_t(16318156) * 1024);
    EXPECT_EQ(SystemInformation::meminfoBytes(meminfo, "MemAvailable"), std::uint64_t(11212388) * 1024);
    // A line without a unit still parses, and its zero stays distinct from the nullopt of an
    // absent name.
    EXPECT_EQ(SystemInformation::meminfoBytes(meminfo, "HugePages_Total"), std::uint64_t(0));
    // Names must match whole: "Mem" begins three of these lines but names none.
    EXPECT_EQ(SystemInformation::meminfoBytes(meminfo, "Mem"), std::nullopt);
    EXPECT_EQ(SystemInformation::meminfoBytes(meminfo, "SwapTotal"), std::nullopt);
}

TEST(SystemInformation, LiveFiguresAreSane)
{
    EXPECT_TRUE(SystemInformation::Architecture().startsWith("Linux "));
    EXPECT_TRUE(SystemInformation::OSVersionString().contains("kernel "));
    EXPECT_GE(SystemInformation::ProcessorCount(), 1);
    const auto physical = SystemInformation::PhysicalRAM();
    EXPECT_GT(physical, 0u);
    EXPECT_GT(SystemInformation::AvailableRAM(), 0u);
    // Available memory is a part of the physical total, so it can't exceed it.
    EXPECT_LE(SystemInformation::AvailableRAM(), physical);
    EXPECT_GT(SystemInformation::ProcessMemoryInUse(), 0u);
}
