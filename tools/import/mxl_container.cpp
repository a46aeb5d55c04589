// Compressed MusicXML: the root file of the zip container, read with libzip from memory.

#include <pugixml.hpp>
#include <zip.h>

#include <memory>

#include "import/import_error.h"
#include "import/mxl_container.h"

namespace koe_import {

namespace {

// Largest uncompressed file read from a container (bytes): a score of this size holds
// hundreds of thousands of notes; beyond it the container is a zip bomb.
constexpr zip_uint64_t kMaxEntryBytes = 256u << 20;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

std::string readEntry(zip_t* zip, const char* name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(zip, name, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        throw ImportError(std::string("the container has no ") + name);
    }
    if (st.size > kMaxEntryBytes) {
        throw ImportError(std::string(name) + " is " + std::to_string(st.size) + " bytes uncompressed (absurdly large)");
    }
    zip_file_t* file = zip_fopen(zip, name, 0);
    if (file == nullptr) throw ImportError(std::string("cannot open ") + name + ": " + zip_strerror(zip));
    std::string data(static_cast<size_t>(st.size), '\0');
    const zip_int64_t got = data.empty() ? 0 : zip_fread(file, data.data(), data.size());
    const std::string reason = got < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        throw ImportError(std::string("cannot read ") + name + (reason.empty() ? ": it is cut short" : ": " + reason));
    }
    return data;
}

}  // namespace

std::string readMxlRootFile(std::string_view zipData) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zipData.data(), zipData.size(), 0, &error);
    if (source == nullptr) throw ImportError("cannot read the zip container");
    zip_t* raw = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (raw == nullptr) {
        const std::string reason = zip_error_strerror(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        throw ImportError("not a readable zip container (" + reason + ")");
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, ZipCloser> zip(raw);

    const std::string container = readEntry(zip.get(), "META-INF/container.xml");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(container.data(), container.size());
    if (!parsed) throw ImportError(std::string("META-INF/container.xml: ") + parsed.description());
    // The first root file of MusicXML type; rootfiles without a media type are MusicXML.
    for (pugi::xml_node rf : doc.child("container").child("rootfiles").children("rootfile")) {
        const std::string_view type = rf.attribute("media-type").value();
        const std::string path = rf.attribute("full-path").value();
        if (path.empty()) continue;
        if (type.empty() || type == "application/vnd.recordare.musicxml+xml" ||
            type == "application/vnd.recordare.musicxml") {
            return readEntry(zip.get(), path.c_str());
        }
    }
    throw ImportError("META-INF/container.xml names no MusicXML root file");
}

}  // namespace koe_import
