#pragma once
// One request of the web-service client, named by its tag: the service's
// action word, optionally followed by a blank and a suffix, or "UpdateCheck".
#include "platform/CurlMulti.h"

#include <memory>

class JsonListParse;

class CurlServerTransfer : public CurlEasy {
public:
    explicit CurlServerTransfer(const QVariant& tag = QVariant());
    // Logs the tag followed by " Destructed".
    ~CurlServerTransfer() override;

    // The parse of a large answer that runs while it arrives (none for most).
    std::shared_ptr<JsonListParse> ListParse;
    // What a handler readied for this answer while it arrived, let go once
    // the answer has been dispatched or has failed.
    std::shared_ptr<void> AnswerAhead;
};
