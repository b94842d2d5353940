#pragma once
// What the fuzz targets share: the process set-up (a private temporary root,
// one offscreen QApplication), a reader for the input, and a check that
// stops the run with a message when a property does not hold.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Once per process: TMPDIR and the data folders point into a private
// folder, and the application object exists.
void setUp();

// The private folder set up for this process.
QString scratchFolder();

// Stops the run (abort, so libFuzzer keeps the input) when ok is false.
void require(bool ok, const char* what);

// Reads the input front to back; past its end every read gives zero/empty.
class Input {
public:
    Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint8_t byte();
    quint32 u32();
    // At most max bytes (fewer at the end of the input).
    QByteArray bytes(size_t max);
    // Everything not read yet.
    QByteArray rest();
    bool empty() const { return mAt >= mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

// Writes bytes to a file, replacing it; false when that fails.
bool writeFile(const QString& path, const QByteArray& content);

} // namespace fuzz

#define FUZZ_REQUIRE(condition) ::fuzz::require((condition), #condition " (" __FILE__ ")")
