// The libzip functions the program calls, loaded on first use (see
// LazyLibrary.h): the program builds against the libzip header only.
//
// The definitions below are hidden (this file is built with hidden
// visibility, and the header's own export marking is left out here): an
// exported zip_open in the program would be the one libzip's own internal
// calls bind to.
//
// Without the library each function answers with its documented failure
// (NULL, -1, an error code in the error out-parameter) and the message
// functions answer with the load error, so the callers' error paths report
// why.
#define ZIP_EXTERN
#include <zip.h>

#include "platform/LazyLibrary.h"

namespace {

#define VOREL_ZIP_FUNCTIONS(X)                                                                                    \
    X(zip_open)                                                                                                   \
    X(zip_close)                                                                                                  \
    X(zip_discard)                                                                                                \
    X(zip_strerror)                                                                                               \
    X(zip_error_init_with_code)                                                                                   \
    X(zip_error_strerror)                                                                                         \
    X(zip_error_fini)                                                                                             \
    X(zip_get_num_entries)                                                                                        \
    X(zip_get_name)                                                                                               \
    X(zip_stat_init)                                                                                              \
    X(zip_stat_index)                                                                                             \
    X(zip_file_get_external_attributes)                                                                           \
    X(zip_file_set_external_attributes)                                                                           \
    X(zip_fopen_index)                                                                                            \
    X(zip_fread)                                                                                                  \
    X(zip_fclose)                                                                                                 \
    X(zip_file_strerror)                                                                                          \
    X(zip_dir_add)                                                                                                \
    X(zip_file_add)                                                                                               \
    X(zip_set_file_compression)                                                                                   \
    X(zip_source_buffer)                                                                                          \
    X(zip_source_file)                                                                                            \
    X(zip_source_free)

// The library and the functions the program calls, each of the type its
// header declares.
struct Api {
    static constexpr const char* kFileName = "libzip.so.4";
    VOREL_ZIP_FUNCTIONS(VOREL_LAZY_POINTER)
    void Bind(LazyLibrary& library) { VOREL_ZIP_FUNCTIONS(VOREL_LAZY_BIND) }
};

const Api* loaded()
{
    return LazyFunctions<Api>::Loaded();
}

// What the message functions say while the library cannot be used.
const char* loadError()
{
    return LazyFunctions<Api>::Library().Error().c_str();
}

} // namespace

extern "C" {

zip_t* zip_open(const char* path, int flags, int* errorp)
{
    const Api* a = loaded();
    if (!a) {
        if (errorp)
            *errorp = ZIP_ER_INTERNAL;
        return nullptr;
    }
    return a->zip_open(path, flags, errorp);
}

int zip_close(zip_t* archive)
{
    const Api* a = loaded();
    return a ? a->zip_close(archive) : -1;
}

void zip_discard(zip_t* archive)
{
    if (const Api* a = loaded())
        a->zip_discard(archive);
}

const char* zip_strerror(zip_t* archive)
{
    const Api* a = loaded();
    return a ? a->zip_strerror(archive) : loadError();
}

// Without the library the error is filled in here: its message is the load
// error, and there is nothing for zip_error_fini to let go.
void zip_error_init_with_code(zip_error_t* error, int code)
{
    if (const Api* a = loaded()) {
        a->zip_error_init_with_code(error, code);
        return;
    }
    error->zip_err = code;
    error->sys_err = 0;
    error->str = nullptr;
}

const char* zip_error_strerror(zip_error_t* error)
{
    const Api* a = loaded();
    return a ? a->zip_error_strerror(error) : loadError();
}

void zip_error_fini(zip_error_t* error)
{
    if (const Api* a = loaded())
        a->zip_error_fini(error);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags)
{
    const Api* a = loaded();
    return a ? a->zip_get_num_entries(archive, flags) : -1;
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags)
{
    const Api* a = loaded();
    return a ? a->zip_get_name(archive, index, flags) : nullptr;
}

void zip_stat_init(zip_stat_t* stat)
{
    if (const Api* a = loaded()) {
        a->zip_stat_init(stat);
        return;
    }
    *stat = zip_stat_t{};
    stat->index = ZIP_UINT64_MAX;
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat)
{
    const Api* a = loaded();
    return a ? a->zip_stat_index(archive, index, flags, stat) : -1;
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                                     zip_uint32_t* attributes)
{
    const Api* a = loaded();
    return a ? a->zip_file_get_external_attributes(archive, index, flags, system, attributes) : -1;
}

int zip_file_set_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t system,
                                     zip_uint32_t attributes)
{
    const Api* a = loaded();
    return a ? a->zip_file_set_external_attributes(archive, index, flags, system, attributes) : -1;
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags)
{
    const Api* a = loaded();
    return a ? a->zip_fopen_index(archive, index, flags) : nullptr;
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size)
{
    const Api* a = loaded();
    return a ? a->zip_fread(file, buffer, size) : -1;
}

int zip_fclose(zip_file_t* file)
{
    const Api* a = loaded();
    return a ? a->zip_fclose(file) : ZIP_ER_INTERNAL;
}

const char* zip_file_strerror(zip_file_t* file)
{
    const Api* a = loaded();
    return a ? a->zip_file_strerror(file) : loadError();
}

zip_int64_t zip_dir_add(zip_t* archive, const char* name, zip_flags_t flags)
{
    const Api* a = loaded();
    return a ? a->zip_dir_add(archive, name, flags) : -1;
}

zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags)
{
    const Api* a = loaded();
    return a ? a->zip_file_add(archive, name, source, flags) : -1;
}

int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level)
{
    const Api* a = loaded();
    return a ? a->zip_set_file_compression(archive, index, method, level) : -1;
}

zip_source_t* zip_source_buffer(zip_t* archive, const void* data, zip_uint64_t size, int freeWhenDone)
{
    const Api* a = loaded();
    return a ? a->zip_source_buffer(archive, data, size, freeWhenDone) : nullptr;
}

zip_source_t* zip_source_file(zip_t* archive, const char* path, zip_uint64_t start, zip_int64_t length)
{
    const Api* a = loaded();
    return a ? a->zip_source_file(archive, path, start, length) : nullptr;
}

void zip_source_free(zip_source_t* source)
{
    if (const Api* a = loaded())
        a->zip_source_free(source);
}

} // extern "C"
