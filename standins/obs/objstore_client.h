/* Object-storage client: stores one object in an S3-compatible store with a path-style PUT signed with
 * AWS Signature Version 4. Loaded at run time from the "obs" folder beside the launcher and bound by name,
 * so this header is the whole contract between the two sides.
 *
 * put_object is synchronous: it pulls the whole content through the data callback, sends it, and calls
 * the completion callback exactly once before it returns. Nothing is kept between calls; any thread may
 * call it, also several at once. */
#ifndef QUOR_OBJSTORE_CLIENT_H
#define QUOR_OBJSTORE_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Completion status. The caller may preset its own "not finished" value (the launcher uses 147). */
typedef enum obs_status {
  OBS_STATUS_OK = 0,
  OBS_STATUS_INVALID_ARGUMENT = 1, /* missing host, bucket, key or keys; unsupported option */
  OBS_STATUS_CONTENT_SHORT = 2,    /* the data callback ended before content_length bytes */
  OBS_STATUS_NETWORK = 3,          /* connection, TLS or transfer failure */
  OBS_STATUS_TIMEOUT = 4,          /* the request did not finish within timeout_ms */
  OBS_STATUS_REFUSED = 5,          /* the store answered with a status other than 200 */
  OBS_STATUS_INTERNAL = 6          /* out of memory, client library failure */
} obs_status;

typedef struct obs_options {
  const char* host_name;         /* "host" or "host:port", no scheme, no path */
  const char* bucket_name;
  const char* access_key_id;
  const char* secret_access_key;
  const char* region;            /* signing region */
  int use_https;                 /* 1 (default): https with certificate and host checks; 0: plain http */
  long timeout_ms;               /* bound of the whole request, connection included; > 0 */
} obs_options;

typedef struct obs_put_properties {
  const char* content_type;      /* default "application/octet-stream" */
} obs_put_properties;

typedef struct obs_error_details {
  const char* message;           /* readable reason; valid during the completion callback only */
  int http_status;               /* the store's answer, 0 when none arrived */
} obs_error_details;

/* Copies at most buffer_size bytes of content into buffer; returns the count, 0 at the end. */
typedef int (*obs_put_data_callback)(int buffer_size, char* buffer, void* callback_data);
/* Final status; error is null on success. */
typedef void (*obs_complete_callback)(obs_status status, const obs_error_details* error, void* callback_data);

typedef struct obs_put_object_handler {
  obs_complete_callback complete_callback;
  obs_put_data_callback put_data_callback;
} obs_put_object_handler;

/* Prepares the client library (once per process; later calls do nothing). 0 on success. */
int obs_initialize(int flags);
/* Defaults: https, region "default", timeout 30000 ms, every text null. */
void init_obs_options(obs_options* options);
/* Defaults: content type "application/octet-stream". */
void init_put_properties(obs_put_properties* properties);
/* Stores content_length bytes under key (a path inside the bucket, "/" separated). encryption must be
 * null: server-side encryption is not supported. */
void put_object(const obs_options* options, const char* key, uint64_t content_length,
                const obs_put_properties* properties, const void* encryption,
                const obs_put_object_handler* handler, void* callback_data);

#ifdef __cplusplus
}
#endif

#endif
