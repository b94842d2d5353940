#pragma once
// A delivery's program list cut into runs of JSON text, as the answer's
// parse cuts the list it finds: `perRun` items each, the last fewer.
#include "platform/JsonNode.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace libtest {

inline JsonRuns ProgramRuns(const QJsonArray& programs, qsizetype perRun)
{
    JsonRuns runs;
    for (qsizetype at = 0; at < programs.size(); at += perRun) {
        QJsonArray run;
        for (qsizetype i = at; i < std::min(programs.size(), at + perRun); ++i)
            run.append(programs[i]);
        runs.append({QJsonDocument(run).toJson(QJsonDocument::Compact), run.size(), {}});
    }
    return runs;
}

} // namespace libtest
