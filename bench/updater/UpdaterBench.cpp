// A signed packet of 2,000 manifest entries (about 1 MB): how long the
// checker takes on the main thread to verify its signature and select the
// entries to offer. Goal: at most 30 ms, so a check never stalls the window.
#include "bench/common/BenchStats.h"
#include "appbase/AppKeys.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "QuentaFakeDefaults.h"
#include "updater/UpdateChecker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    bench::printMachine("bench_updater");
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    QByteArray body = "[";
    const QByteArray notes(380, 'n');
    for (int i = 0; i < 2000; ++i) {
        if (i)
            body += ",\n";
        // Mostly older entries, some newer betas and finals, a few skipped.
        const QByteArray version = QByteArray::number(1 + i % 3) + "." + QByteArray::number(i % 10) + "." +
                                   QByteArray::number(i % 7) + (i % 5 == 0 ? "b" + QByteArray::number(i % 9 + 1) : "");
        body += R"({"AppName":"kivVorel","Version":")" + version + R"(","MinimumRequiredVersion":"1.0",)"
                R"("ReleaseNotes":"<p>)" + notes + R"(</p>","ImageURL":"","RequiresPayment":false,)"
                R"("LinuxBinary64bit":{"URL":"https://example.invalid/kivVorel-)" + version +
                R"(.zip","Hash":"0123456789ABCDEF0123456789ABCDEF","ExecutableName":"kivVorel"},)"
                R"("MacBinary":{"URL":"https://example.invalid/m.zip","Hash":"AB"}})";
    }
    body += "]";
    const QByteArray signature =
        quentafake::QuentaFake::signManifest(body, QByteArray::fromBase64(QUENTA_FAKE_UPDATE_SIGNING_KEY_B64));
    if (signature.isEmpty()) {
        std::fprintf(stderr, "bench_updater: built without the development signing key\n");
        return 1;
    }
    // Sent with CR LF line ends, so the check walks its forms of the body.
    QByteArray crlf = body;
    crlf.replace("\n", "\r\n");
    const QByteArray packets[] = {"VUDE " + signature.toHex() + "\n" + body,
                                  "VUDE " + signature.toHex() + "\n" + crlf};

    Vude::UpdateChecker checker(dir.path(), "Vude_Preferences");
    checker.ServerPublicRSAKey = QString::fromUtf8(AppKeys::UpdaterRSAKey());
    checker.IgnoreVersion("3.9.6");
    int offered = 0;
    checker.Environment.ChooseUpdate = [&](Vude::UpdateChecker&, const QList<Vude::UpdateInformationPtr>& e) {
        offered = int(e.size());
    };
    checker.Environment.RunModal = [](const QString&, const QString& m, const QStringList&) {
        std::fprintf(stderr, "unexpected question: %s\n", qPrintable(m));
        return QString();
    };

    std::printf("packet: %lld bytes, 2000 entries\n", static_cast<long long>(packets[0].size()));
    for (const char* name : {"LF body (first form)", "CR LF body (third form)"}) {
        const QByteArray& packet = packets[name[0] == 'C' ? 1 : 0];
        std::vector<double> ms;
        for (int run = 0; run < 15; ++run) {
            QElapsedTimer t;
            t.start();
            checker.ProcessRaw(packet);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-26s median %.1f ms, worst %.1f ms (result %d, %d offered)\n", name, ms[ms.size() / 2], ms.back(),
                    checker.Result(), offered);
    }
    return 0;
}
