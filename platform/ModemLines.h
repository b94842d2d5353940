#pragma once
// Modem-line state of an open serial port, behind one strategy interface:
//  - a real port reads and sets the lines with TIOCMGET/TIOCMBIS/TIOCMBIC;
//  - a pseudo-terminal whose device end is the in-process simulated device
//    shares a FakeModemLines record with it: the simulator drives CTS/DSR/
//    DCD/RI, the program's RTS/DTR are visible to the simulator;
//  - any other port without modem lines (a pseudo-terminal driven by another
//    process) reports CTS on, so the usual "first CTS change" decision still
//    happens once after opening.
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace SerialLine {
// Identifiers as line-state notifications carry them.
enum Id : int { DTR = 1, RTS = 2, CTS = 4, DCD = 8, RI = 16, DSR = 32 };
constexpr int Outputs = DTR | RTS;
}

class ModemLines {
public:
    virtual ~ModemLines();
    // Current state of the six lines as SerialLine bits.
    virtual int read() = 0;
    // Switches the program's own lines (DTR, RTS) on or off.
    virtual void set(int lines, bool on) = 0;
    // The port is being closed.
    virtual void close() {}
    // How often the line monitor may look at the lines.
    virtual std::chrono::milliseconds monitorInterval() const { return std::chrono::milliseconds(0); }
    virtual QString kind() const = 0;

    // The strategy for a port just opened as fd; `outputs` are the DTR/RTS
    // lines to assert right away.
    static std::unique_ptr<ModemLines> forOpenPort(int fd, const QString& path, int outputs);
};

// The modem lines between the program and an in-process simulated device on
// a pseudo-terminal. The simulator creates it for its port path; the program's
// serial connection finds it by that path when it opens the port.
class FakeModemLines : public std::enable_shared_from_this<FakeModemLines> {
public:
    // Registers lines for a port path (the simulator's side). Replaces an
    // earlier registration of the same path.
    static std::shared_ptr<FakeModemLines> attach(const QString& portPath);
    static std::shared_ptr<FakeModemLines> find(const QString& portPath);
    // Removes the registration; a connection that holds the record keeps it.
    void detach();

    QString portPath() const { return mPath; }

    // Device side.
    void setDeviceLines(int lines, bool on);
    int programLines() const;
    bool portOpen() const;
    // Called (outside any lock, on the program's thread) when the program
    // opens or closes the port or changes its lines.
    void setProgramObserver(std::function<void(int programLines, bool open)> observer);

    // Program side (the serial connection's strategy).
    void programOpened(int outputs);
    void programSet(int lines, bool on);
    void programClosed();
    int lines() const;

    explicit FakeModemLines(QString path);

private:
    void notify();

    const QString mPath;
    mutable std::mutex mMutex;
    int mProgram = 0;
    int mDevice = 0;
    bool mOpen = false;
    std::function<void(int, bool)> mObserver;
};
