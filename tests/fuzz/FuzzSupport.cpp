/*
 * Builds the private environment a fuzz process runs in and cuts the fuzzer's bytes into values.
 * setUp must come first, since scratchFolder gives an empty string until the temporary root
 * exists. An Input borrows the caller's buffer and moves one cursor through it, so the order of
 * reads decides what each byte means.
 */
#include "FuzzSupport.h"

#include "core/LogWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {

// Its destructor removes the folder at a normal exit; an abort skips that and leaves the files
// behind.
std::unique_ptr<QTemporaryDir> g_root;
// Never destroyed: it would go after Qt's own globals at exit.
QApplication* g_app = nullptr;

} // namespace

void setUp()
{
    if (g_app)
        return;
    // Qt picks its platform plugin while the application is constructed, so this has to be set
    // before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vorel-fuzz-XXXXXX");
    if (!g_root->isValid())
        require(false, "no temporary folder");
    for (const char* sub : {"data", "runtime", "tmp", "scratch"})
        QDir(g_root->path()).mkpath(sub);
    QFile::setPermissions(g_root->filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", g_root->filePath("data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", g_root->filePath("runtime").toLocal8Bit());
    qputenv("TMPDIR", g_root->filePath("tmp").toLocal8Bit());
    // QApplication keeps references to argc and argv, so they must outlive this call.
    static int argc = 1;
    static char name[] = "vorel-fuzz";
    static char* argv[] = {name, nullptr};
    g_app = new QApplication(argc, argv);
    QCoreApplication::setOrganizationName("com.morv");
    QCoreApplication::setApplicationName("kivVorel-fuzz");
    // Log entries are dropped: kept, they would grow with every input.
    LogWindow::SetCapture([](const QVLog&) {});
}

QString scratchFolder()
{
    return g_root ? g_root->filePath("scratch") : QString();
}

void require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

uint8_t Input::byte()
{
    return mAt < mSize ? mData[mAt++] : 0;
}

quint32 Input::u32()
{
    quint32 value = 0;
    // Lowest byte first: 01 02 00 00 reads as 513. Bytes missing at the end count as zero.
    for (int i = 0; i < 4; ++i)
        value |= quint32(byte()) << (8 * i);
    return value;
}

QByteArray Input::bytes(size_t max)
{
    // Comparing first keeps the unsigned subtraction from wrapping.
    const size_t n = mAt < mSize ? std::min(max, mSize - mAt) : 0;
    QByteArray out(reinterpret_cast<const char*>(mData + mAt), qsizetype(n));
    mAt += n;
    return out;
}

QByteArray Input::rest()
{
    // The full size is at least what remains, and bytes() cuts it down.
    return bytes(mSize);
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace fuzz
