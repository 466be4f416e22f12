#include "host/desktop/file_part_stream.h"

#include <gio/gio.h>

#include <cerrno>

namespace lumora::host {
namespace {

struct FilePartStream {
    GInputStream parent_instance;
    FileBody* part;
    std::uint64_t position;
};

struct FilePartStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FilePartStream, file_part_stream, G_TYPE_INPUT_STREAM)

gssize file_part_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    auto* self = reinterpret_cast<FilePartStream*>(stream);
    if (self->part == nullptr) return 0;
    const long n = read_file_body(*self->part, self->position, static_cast<char*>(buffer), count);
    if (n < 0) {
        const int code = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
        return -1;
    }
    self->position += static_cast<std::uint64_t>(n);
    return n;
}

gboolean file_part_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = reinterpret_cast<FilePartStream*>(stream);
    delete self->part;  // the file closes with its last holder
    self->part = nullptr;
    return TRUE;
}

void file_part_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<FilePartStream*>(object);
    delete self->part;
    self->part = nullptr;
    G_OBJECT_CLASS(file_part_stream_parent_class)->finalize(object);
}

void file_part_stream_class_init(FilePartStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = file_part_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = file_part_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = file_part_stream_close;
}

void file_part_stream_init(FilePartStream* self) {
    self->part = nullptr;
    self->position = 0;
}

}  // namespace

GInputStream* file_part_stream_new(FileBody part) {
    auto* stream = static_cast<FilePartStream*>(g_object_new(file_part_stream_get_type(), nullptr));
    stream->part = new FileBody(std::move(part));
    return G_INPUT_STREAM(stream);
}

}  // namespace lumora::host
