#pragma once
// One run of the installed program for the benchmarks that drive it from
// outside: one user's folders, the fake service beside the program.
#include "E2e.h"

namespace benchrun {

class Run : public e2e::Session {
public:
    Run()
    {
        if (fake.start()) {
            extraEnvironment.insert("VOREL_SERVICE_URL", fake.url());
            extraEnvironment.insert("VOREL_EXTRA_CA_FILE", fake.caFile());
        }
    }
    void TestBody() override {}
    e2e::Fake fake{*this};
};

} // namespace benchrun
