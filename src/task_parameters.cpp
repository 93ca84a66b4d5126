#include "task_parameters.h"

#include <strings.h>

const std::vector<TaskParameter>& taskParameters(const std::string& task) {
    static const std::vector<TaskParameter> zormkarf = {
        {"phafile", 'f', false},    {"outfile", 'f', false},   {"logpropfile", 'f', false},
        {"logfile", 'f', false},    {"stemout", 's', true},    {"rmffile", 'f', false},
        {"inarffile", 'f', false},  {"mirfile", 'f', false},   {"transmfile", 'f', false},
        {"expofile", 'f', false},   {"psfflag", 's', true},    {"psffile", 'f', false},
        {"extended", 's', true, true}, {"opticx", 'r', false, true}, {"opticy", 'r', false, true},
        {"weightmap", 's', false, true},
        {"vigfile", 'f', false},    {"srcx", 'r', false},      {"srcy", 'r', false},
        {"chatter", 'i', false},    {"clobber", 's', true},    {"history", 's', true},
    };
    static const std::vector<TaskParameter> none;
    std::string module = task.substr(task.rfind('/') == std::string::npos ? 0 : task.rfind('/') + 1);
    if (module.size() > 4 && module.compare(module.size() - 4, 4, ".par") == 0) module.resize(module.size() - 4);
    return module == "zormkarf" ? zormkarf : none;
}

const char* flagValue(const char* value) {
    if (strcasecmp(value, "Y") == 0 || strcasecmp(value, "N") == 0) return value;
    if (strcasecmp(value, "YES") == 0 || strcasecmp(value, "TRUE") == 0) return "Y";
    if (strcasecmp(value, "NO") == 0 || strcasecmp(value, "FALSE") == 0) return "N";
    return nullptr;
}
