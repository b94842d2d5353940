#pragma once
// The web-service client of a benchmark, talking to the fake service on
// 127.0.0.1, with its first connection (which loads the trust store) made.
#include "tools/quenta-fake/EventWait.h"
#include "tools/quenta-fake/QuentaFake.h"
#include "service/kivQuentaAPI.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void connectToFake(kivQuentaAPI& api, quentafake::QuentaFake& fake, const QByteArray& secret)
{
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        std::exit(1);
    }
    api.HostURL = fake.baseUrl();
    api.setExtraCaFile(fake.caFile());
    api.SetSharedSecretSource([secret] { return SecureText(secret); });
    bool warm = false;
    const auto conn = QObject::connect(&api, &CurlServerComm::TransferFinished,
                                       [&](const CurlServerTransferPtr&, int, int) { warm = true; });
    api.GetNoticeList();
    quentafake::waitUntil([&] { return warm; }, std::chrono::seconds(30));
    QObject::disconnect(conn);
}

} // namespace bench
