// What the leak checker of a sanitizer build is to overlook in the programs:
// memory the system's own libraries keep until the process ends. Without
// this every run of an ASan build would end with status 1.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:decompose_rpath\n"
           "leak:_dl_map_object\n"
           "leak:add_to_global_resize\n"
           "leak:libxcb.so\n"
           "leak:libX11.so\n"
           "leak:libdbus-1.so\n";
}
#endif
