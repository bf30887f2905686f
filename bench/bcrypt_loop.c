// The login ceiling: bcrypt checks of "benchpass" against the benchmark users' hash, with
// libxcrypt, on N threads for S seconds. Prints the checks per second.
//   bcrypt_loop THREADS SECONDS
#include <crypt.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char kHash[] = "$2a$10$JbZwIgc8GtscUTKcpAkPTevDsuq4oBoc.VObyxpCr5OSiBAQ.grX6";
static atomic_long checks;
static atomic_int failures;
static atomic_int stop;

static void* Loop(void* unused) {
  (void)unused;
  // Each thread works in its own crypt_data, because crypt_rn keeps its scratch state and its
  // result there.
  struct crypt_data* data = calloc(1, sizeof *data);
  while (!atomic_load(&stop)) {
    // The whole hash serves as the setting: crypt_rn takes the cost and salt from it, so the right
    // password yields the same string again.
    const char* out = crypt_rn("benchpass", kHash, data, sizeof *data);
    if (out == NULL || strcmp(out, kHash) != 0) atomic_fetch_add(&failures, 1);
    atomic_fetch_add(&checks, 1);
  }
  free(data);
  return NULL;
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s THREADS SECONDS\n", argv[0]);
    return 2;
  }
  const int n = atoi(argv[1]);
  const double seconds = atof(argv[2]);
  pthread_t threads[256];
  if (n < 1 || n > 256) return 2;
  const double start = Now();
  for (int i = 0; i < n; ++i) pthread_create(&threads[i], NULL, Loop, NULL);
  // Splits off the fraction: 2.5 seconds becomes tv_sec 2 and tv_nsec 500000000.
  struct timespec wait = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
  nanosleep(&wait, NULL);
  atomic_store(&stop, 1);
  for (int i = 0; i < n; ++i) pthread_join(threads[i], NULL);
  // Read after the joins: a check under way when stop is set still finishes and is counted, so its
  // time belongs in the divisor.
  const double elapsed = Now() - start;
  printf("%.2f %d\n", atomic_load(&checks) / elapsed, atomic_load(&failures));
  return 0;
}
