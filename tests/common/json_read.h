// The JSON that --json writes, read back by a real parser (Python's json
// module): its keys in their order and their types are checked there, and
// what it holds comes back as plain lines, a key and its value each, names
// as the hex of their UTF-8 bytes, so that a test compares lines and no
// escaping of its own.
#pragma once

#include "../harness.h"

#include <cstdlib>
#include <string>
#include <vector>

inline bool Have_Python()
{
    return system("command -v python3 >/dev/null 2>&1") == 0;
}

// The file's bytes must be UTF-8 with LF line ends, one object ending in
// one LF, no key twice; the ratio is checked as its text stands.
inline const char *const JsonReader = R"(
import json, re, sys
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'}\n') and not data.endswith(b'\n\n') and b'\r' not in data, 'line ends'
def pairs(p):
    keys = [k for k, _ in p]
    assert len(set(keys)) == len(keys), 'a key twice: %r' % keys
    return dict(p)
doc = json.loads(data.decode('utf-8'), object_pairs_hook=pairs)
keys = ['vorntal', 'date', 'log', 'downloads', 'uploads', 'different_files', 'cps_average',
        'ratio', 'files']
if 'callers' in doc:
    keys.append('callers')
assert list(doc) == keys, list(doc)
def name(s):
    assert type(s) is str, s
    return s.encode('utf-8').hex()
def integer(v):
    assert type(v) is int, v
    return str(v)
print('vorntal', doc['vorntal'])
print('date', doc['date'])
print('log', name(doc['log']))
for key in keys[3:7]:
    print(key, integer(doc[key]))
ratio = re.search(rb'"ratio": (null|[0-9]+\.[0-9])[,}\s]', data)
assert ratio and (doc['ratio'] is None or type(doc['ratio']) is float), doc['ratio']
print('ratio', ratio.group(1).decode())
def entries(label, items, count_key):
    assert type(items) is list, items
    for e in items:
        assert list(e) == ['name', count_key], e
        print(label, name(e['name']), integer(e[count_key]))
entries('file', doc['files'], 'downloads')
if 'callers' in doc:
    assert list(doc['callers']) == ['uploaders', 'downloaders'], list(doc['callers'])
    entries('uploader', doc['callers']['uploaders'], 'uploads')
    entries('downloader', doc['callers']['downloaders'], 'downloads')
)";

struct JsonRead {
    bool parsed = false;
    std::string error;                 // what the parser said when it refused the file
    std::vector<std::string> lines;
};

inline JsonRead Read_Json(const std::string &bytes)
{
    std::string dir = Make_Temp_Dir();
    Write_File(dir + "/reader.py", JsonReader);
    Write_File(dir + "/file.json", bytes);
    std::string command = "cd '" + dir + "' && python3 reader.py file.json >out 2>err";
    JsonRead read;
    read.parsed = system(command.c_str()) == 0;
    read.error = Read_File(dir + "/err");
    std::string out = Read_File(dir + "/out");
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        read.lines.push_back(out.substr(start, end - start));
    Remove_Tree(dir);
    return read;
}

inline std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
