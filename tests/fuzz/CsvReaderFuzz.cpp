// The CSV reader on any file, with the separators, enclosures and escapes
// the program may set: it ends, delivers only bytes of the file and raises
// ParseFinished once.
#include "FuzzSupport.h"

#include "library/CSVParser.h"

#include <QDir>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t options = in.byte();
    const QByteArray content = in.rest();
    const QString path = QDir(fuzz::scratchFolder()).filePath("input.csv");
    FUZZ_REQUIRE(fuzz::writeFile(path, content));

    static const char* const separators[] = {"\t", ",", ";", "|"};
    static const char* const enclosures[] = {"\"", "'", ""};
    static const char* const escapes[] = {"", "\\", "\""};
    CSVParser parser;
    // Two bits pick one of four separators; the lists of three wrap the value 3 back to their
    // first entry. Options 0x4D, for example, gives a comma, the double quote (3 % 3 = 0), no
    // escape and a header line.
    parser.fieldseparator = separators[options & 3];
    parser.fieldenclosure = enclosures[((options >> 2) & 3) % 3];
    parser.FieldsEscapedBy = escapes[((options >> 4) & 3) % 3];
    parser.treatFirstLineAsHeaders = options & 0x40;

    qsizetype bytes = 0;
    int finished = 0;
    int lastLine = -1;
    const auto take = [&](int line, QList<QByteArray>& fields) {
        FUZZ_REQUIRE(line > lastLine);
        lastLine = line;
        for (const QByteArray& field : fields)
            bytes += field.size();
    };
    QObject::connect(&parser, &CSVParser::newLine, take);
    QObject::connect(&parser, &CSVParser::headers, take);
    QObject::connect(&parser, &CSVParser::ParseFinished, [&] { ++finished; });
    parser.parse(path);
    // The counters are read as soon as parse returns, so every signal must have been delivered by
    // then.
    FUZZ_REQUIRE(finished == 1);
    // Summed over all fields, so a byte delivered twice can show up here even when each field
    // alone looks plausible.
    FUZZ_REQUIRE(bytes <= content.size());
    return 0;
}
