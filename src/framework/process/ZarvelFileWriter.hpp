#pragma once
// The process's file writer: carries out the WriteToFile requests that components of this
// process send over the router. Each request replaces the file atomically (or appends and
// flushes to disk), in the order sent, so a later read returns the last content handed over.
// Every file it writes is its owner's alone (SECRET_FILE_MODE) from its first byte.

namespace framework {

class Router;
struct WriteToFile;

class ZarvelFileWriter {
public:
    explicit ZarvelFileWriter(Router& router);

    // Carries out one request; failures are logged (the sender expects no answer).
    static bool write(const WriteToFile& request);
};

}  // namespace framework
