// quenta-fake: the fake web service as a program, for demos and for trying
// kivVorel without the real service.
//
//   quenta-fake [--port N] [--ca-out FILE] [--latency MS]
//
// Prints the base URL and the environment settings that point kivVorel at it,
// writes the authority's certificate to FILE (default quenta-fake-ca.pem in
// the current folder), logs each request and runs until stopped.
#include "QuentaFake.h"
#include "QuentaFakeDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quenta-fake"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Fake Quenta web service on 127.0.0.1"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption caOption(QStringLiteral("ca-out"), QStringLiteral("Where to write the CA certificate."),
                                QStringLiteral("FILE"), QStringLiteral("quenta-fake-ca.pem"));
    QCommandLineOption latencyOption(QStringLiteral("latency"), QStringLiteral("Delay of every answer in ms."),
                                     QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({portOption, caOption, latencyOption});
    parser.process(app);

    quentafake::QuentaFake::Options options;
    options.secret = QByteArray::fromBase64(QByteArrayLiteral(QUENTA_FAKE_SECRET_B64));
    options.updateUser = QString::fromUtf8(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_USER_B64));
    options.updatePassword = QString::fromUtf8(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_PASSWORD_B64));
    options.port = quint16(parser.value(portOption).toUInt());
    if (options.secret.isEmpty())
        std::fprintf(stderr, "quenta-fake: built without the development secrets; every signed request will fail its check\n");
    quentafake::QuentaFake fake(options);
    fake.setLatency(std::chrono::milliseconds(parser.value(latencyOption).toInt()));
    fake.checkReports();
    fake.setUpdateSigningKey(QByteArray::fromBase64(QUENTA_FAKE_UPDATE_SIGNING_KEY_B64));
    fake.serveSampleLibrary(QByteArray::fromBase64(QUENTA_FAKE_CONTENT_KEY_B64),
                            QByteArray::fromBase64(QUENTA_FAKE_CONTENT_IV_B64));
    if (!fake.start()) {
        std::fprintf(stderr, "quenta-fake: cannot listen on port %s\n", qPrintable(parser.value(portOption)));
        return 1;
    }
    const QString caPath = QFileInfo(parser.value(caOption)).absoluteFilePath();
    if (!fake.writeCaFile(caPath)) {
        std::fprintf(stderr, "quenta-fake: cannot write %s\n", qPrintable(caPath));
        return 1;
    }
    std::printf("quenta-fake listening on %s\n", qPrintable(fake.baseUrl()));
    std::printf("CA certificate: %s\n", qPrintable(caPath));
    std::printf("export VOREL_SERVICE_URL=%s\n", qPrintable(fake.baseUrl()));
    std::printf("export VOREL_EXTRA_CA_FILE=%s\n", qPrintable(caPath));
    std::fflush(stdout);

    // Log requests as they arrive.
    qsizetype shown = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto all = fake.requests();
        for (; shown < all.size(); ++shown) {
            const auto& r = all[shown];
            std::printf("%s %s%s\n", r.method.constData(), r.target.constData(),
                        r.problems.isEmpty() ? "" : qPrintable(QStringLiteral("  [%1]").arg(r.problems.join("; "))));
        }
        std::fflush(stdout);
    });
    poll.start(200);

    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    return app.exec();
}
