// A signed packet of 2,000 manifest entries (about 1.4 MB). First the whole
// check as the program runs it: the client fetches the packet from the fake
// service, the checker verifies its signature and reads its JSON off the main
// thread, and builds the entries and selects those to offer on it; measured
// is the time until the check ends and the longest time the main thread's
// event loop did not turn (a 1 ms probe timer). Goal: no stall of 50 ms or
// more. Then the checker's own work on one thread (ProcessRaw), for its cost.
#include "bench/common/BenchStats.h"
#include "appbase/AppKeys.h"
#include "bench/service/FakeClient.h"
#include "bench/common/BenchProbes.h"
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

    checker.Environment.InstallationIsReplaceable = [] { return true; };
    std::printf("packet: %lld bytes, 2000 entries\n", static_cast<long long>(packets[0].size()));

    {
        const QByteArray secret = "bench-secret";
        quentafake::QuentaFake fake({secret, "updater", "update-pass", false, 0});
        fake.setUpdateSigningKey(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_SIGNING_KEY_B64));
        kivQuentaAPI api;
        bench::connectToFake(api, fake, secret);
        api.UpdateInformationURL = fake.baseUrl() + quentafake::QuentaFake::kUpdateInformationPath;
        const QString publicKey = checker.ServerPublicRSAKey;
        api.SetUpdateCheckLink(std::make_shared<Vude::CheckerLink>(
            checker, Vude::CheckerLink::Keys{[publicKey] { return publicKey; }, [] { return QString("updater"); },
                                             [] { return QString("update-pass"); }, [](bool) {}}));
        int completed = 0;
        QObject::connect(&checker, &AppUpdateChecker::ExecuteAsyncComplete, [&] { ++completed; });
        for (const bool crlf : {false, true}) {
            fake.setSignedManifest(body, crlf ? quentafake::ManifestFault::CrLfBody : quentafake::ManifestFault::None);
            std::vector<double> totals, stalls, busy;
            for (int run = 0; run < 9; ++run) {
                bench::StallProbe probe;
                QElapsedTimer t;
                t.start();
                probe.start();
                const int before = completed;
                api.CheckForUpdate(false);
                probe.note();
                if (!quentafake::waitUntil([&] { return completed > before; }, std::chrono::seconds(30))) {
                    std::fprintf(stderr, "the check did not end\n");
                    return 1;
                }
                probe.stop();
                totals.push_back(double(t.nsecsElapsed()) / 1e6);
                stalls.push_back(probe.longestMs());
                busy.push_back(probe.busyMs());
            }
            std::printf("check through the client, %-6s %.1f ms; longest main-thread stall %s (of it %.1f ms the main "
                        "thread's own work; result %d, %d offered)\n",
                        crlf ? "CR LF:" : "LF:", bench::median(totals), bench::againstGoal(stalls, "ms", 50, 1).c_str(),
                        bench::median(busy), checker.Result(), offered);
        }
    }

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
        std::printf("ProcessRaw, %-26s median %.1f ms, worst %.1f ms (result %d, %d offered)\n", name, ms[ms.size() / 2], ms.back(),
                    checker.Result(), offered);
    }
    return 0;
}
