#pragma once
// The program's end of the simulated device for these tests: the real serial
// connection on the simulator's pseudo-terminal, with a plain line reader.
#include "platform/SerialConnection.h"
#include "tools/vorel-sim/VorelSimulator.h"

#include <QStringList>

#include <chrono>

class SimClient {
public:
    explicit SimClient(VorelSimulator& sim)
    {
        serial.setPort({sim.portPath(), sim.portPath()});
        serial.setBaudRate(115200);
        serial.setXonXoff(true);
        serial.setRTS(true);
        serial.setLineNotifications({SerialLine::CTS});
        serial.setDataReceivedHandler([this](SerialConnection& c) {
            const QByteArray data = c.readAll();
            reads << data;
            buffer += data;
        });
        serial.setLineStateHandler([this](SerialConnection& c, const QList<int>&) { ctsSeen << c.CTS(); });
        serial.setErrorHandler([this](SerialConnection&, const SerialConnectionError& e) { errors << e.kind; });
        serial.open();
    }

    // Sends one command line (CR LF added) and returns the next reply line,
    // or "" when none comes within `wait` (real time; only reached when the
    // device under test misbehaves).
    QString exchange(const QString& line, std::chrono::milliseconds wait = std::chrono::seconds(3))
    {
        send(line.toLatin1() + "\r\n");
        return nextLine(wait);
    }
    void send(const QByteArray& bytes)
    {
        serial.write(bytes);
        serial.waitUntilWritten();
    }
    QString nextLine(std::chrono::milliseconds wait = std::chrono::seconds(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!buffer.contains('\n') && std::chrono::steady_clock::now() < deadline && serial.isOpen())
            serial.poll(std::chrono::milliseconds(10));
        const qsizetype end = buffer.indexOf('\n');
        if (end < 0)
            return {};
        const QString line = QString::fromLatin1(buffer.left(end));
        buffer.remove(0, end + 1);
        return line;
    }
    // The next n raw bytes (loader replies carry no line end).
    QByteArray nextBytes(qsizetype n, std::chrono::milliseconds wait = std::chrono::seconds(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (buffer.size() < n && std::chrono::steady_clock::now() < deadline && serial.isOpen())
            serial.poll(std::chrono::milliseconds(10));
        const QByteArray out = buffer.left(n);
        buffer.remove(0, out.size());
        return out;
    }

    SerialConnection serial;
    QByteArray buffer;
    QList<QByteArray> reads;
    QList<bool> ctsSeen;
    QList<SerialConnectionError::Kind> errors;
};
