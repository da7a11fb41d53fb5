/* A stand-in for PHP's Apache module on Windows (a real PHP for Windows
 * needs MSVC): it loads under the name the catalogue's command line gives
 * PHP's module, takes PHPIniDir, and answers a request for an existing .php
 * file with what a test can check: the script it ran, its first line, and
 * the php.ini it found. Plain C against the server's own headers. */
#include "httpd.h"
#include "http_config.h"
#include "http_core.h"
#include "http_protocol.h"
#include "apr_file_io.h"
#include "apr_strings.h"

#include <string.h>

module AP_MODULE_DECLARE_DATA php5_module;

static const char *ini_dir;

static const char *set_ini_dir(cmd_parms *cmd, void *dir_config, const char *arg)
{
    (void)dir_config;
    ini_dir = apr_pstrdup(cmd->pool, arg);
    return NULL;
}

/* The first line of a file, or NULL when it cannot be read. */
static const char *first_line(apr_pool_t *pool, const char *path)
{
    apr_file_t *f;
    char line[512];
    if (apr_file_open(&f, path, APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool) != APR_SUCCESS)
        return NULL;
    line[0] = '\0';
    apr_file_gets(line, sizeof line, f);
    apr_file_close(f);
    line[strcspn(line, "\r\n")] = '\0';
    return apr_pstrdup(pool, line);
}

static int php_handler(request_rec *r)
{
    const char *script_line;
    const char *ini_path;
    const char *ini_line;

    if (!r->handler || strcmp(r->handler, "application/x-httpd-php") != 0)
        return DECLINED;
    if (r->method_number != M_GET && r->method_number != M_POST)
        return HTTP_METHOD_NOT_ALLOWED;
    if (r->finfo.filetype != APR_REG)
        return HTTP_NOT_FOUND;
    script_line = first_line(r->pool, r->filename);
    if (!script_line)
        return HTTP_FORBIDDEN;
    ini_path = ini_dir ? apr_pstrcat(r->pool, ini_dir, "\\php.ini", NULL) : NULL;
    ini_line = ini_path ? first_line(r->pool, ini_path) : NULL;

    ap_set_content_type(r, "text/plain; charset=UTF-8");
    ap_rprintf(r, "php stand-in\nscript: %s\nfirst line: %s\nphp.ini: %s\nini line: %s\n",
               r->filename, script_line, ini_path ? ini_path : "(no PHPIniDir)",
               ini_line ? ini_line : "(unreadable)");
    return OK;
}

static void register_hooks(apr_pool_t *pool)
{
    (void)pool;
    ap_hook_handler(php_handler, NULL, NULL, APR_HOOK_MIDDLE);
}

static const command_rec php_commands[] = {
    AP_INIT_TAKE1("PHPIniDir", set_ini_dir, NULL, RSRC_CONF, "the directory of php.ini"),
    {NULL}
};

module AP_MODULE_DECLARE_DATA php5_module = {
    STANDARD20_MODULE_STUFF,
    NULL,
    NULL,
    NULL,
    NULL,
    php_commands,
    register_hooks,
    AP_MODULE_FLAG_NONE
};
