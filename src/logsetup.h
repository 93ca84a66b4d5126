// Preparation of the logging configuration at start-up.
#ifndef ZOR_LOGSETUP_H
#define ZOR_LOGSETUP_H

#include <string>

// Writes the property file: the template's lines, an empty line, and the two
// fileName lines pointing at `logPath`. The file is written under a temporary
// name beside it and renamed into place, so a concurrent run never reads a
// half-written configuration; a property file that holds these bytes already
// is left as it is. Returns false when the template is no regular file or
// cannot be read (templateMissing set) or the property file cannot be
// written.
bool writePropertyFile(const std::string& templatePath, const std::string& propertyPath,
                       const std::string& logPath, bool& templateMissing);

#endif
