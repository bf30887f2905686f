// The MariaDB ceiling: the statements the server sends for one route, on N connections (a
// thread and a connection each) for S seconds. Each statement is prepared once per
// connection, with the server's session settings, and runs with its parameters bound, drawn
// at random as the pgbench scripts draw them; every result is read to its last row. Prints
// "transactions/s p50_ms p99_ms p99.9_ms errors", the percentiles of whole transactions
// (nearest rank, failed ones left out).
//   mariadb_loop SCENARIO CONNECTIONS SECONDS [NAME=VALUE ...]
// SCENARIO: accounts, dashboard, users, users_search, alat or vote. NAME=VALUE: host, port,
// db (where to connect); pool and users (the rows loaded); for the vote first and last (the
// fresh accounts: connection i takes first + i, first + i + N, ... and stops past last) and
// votes (that many per connection, then stop, instead of SECONDS). The account is
// MAIN_DB_USER with MAIN_DB_PASSWORD.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kMaxParams = 24, kTextSize = 96, kMaxColumns = 12, kKeptRows = 8, kVoteTries = 10 };
// The server marks a pool account used by a vote with this flag.
static const long long kUsedByVote = 111;

static const char kAccountSql[] =
    "SELECT te_id, te_namadepan, te_namabelakang, te_email, te_pass, te_flag, te_update, jam, "
    "ip FROM tmp_email WHERE te_email = ? ORDER BY te_id ASC LIMIT 1";
static const char kDashboardSql[] =
    "SELECT va_id, va_nama, va_target, va_target_mix, va_nowvote FROM vote_artist "
    "ORDER BY va_id ASC";
#define USER_COLUMNS                                                                         \
  "`user`.user_id, `user`.level_id, level.level_name, `user`.user_nama, `user`.user_email, " \
  "`user`.user_votes, `user`.photo, `user`.time_vote, `user`.id_tmp_email, `user`.last_ip"
#define USER_FROM " FROM `user` LEFT JOIN level ON `user`.level_id = level.level_id"
#define USER_SEARCH " WHERE LOWER(`user`.user_nama) LIKE ? ESCAPE '!'"
static const char kUsersCountSql[] = "SELECT COUNT(*)" USER_FROM;
static const char kUsersPageSql[] =
    "SELECT " USER_COLUMNS USER_FROM " ORDER BY `user`.user_id desc LIMIT ? OFFSET ?";
static const char kSearchCountSql[] = "SELECT COUNT(*)" USER_FROM USER_SEARCH;
static const char kSearchPageSql[] =
    "SELECT " USER_COLUMNS USER_FROM USER_SEARCH " ORDER BY `user`.user_id desc LIMIT ? OFFSET ?";
#define ALAT_WHERE " FROM m_alat WHERE comp_id = ? AND outlet_id = ?"
static const char kAlatCountSql[] = "SELECT COUNT(id)" ALAT_WHERE;
static const char kAlatPageSql[] =
    "SELECT id, comp_id, outlet_id, nama, ket, harga, stok, created_by, created_at, "
    "updated_at" ALAT_WHERE " LIMIT ? OFFSET ?";
// The vote's transaction, in the server's order on MariaDB.
static const char kLockAccountSql[] = "SELECT te_id FROM tmp_email WHERE te_email = ? FOR UPDATE";
static const char kVotedSql[] = "SELECT COUNT(*) FROM data_akun WHERE da_email = ?";
static const char kInsertVoteSql[] =
    "INSERT INTO data_akun (da_nama, da_email, da_userlogin, da_userpass, da_flag, da_updateby, "
    "da_vote_for, da_type, da_created, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
static const char kTeUpdateSql[] = "SELECT te_update FROM tmp_email WHERE te_email = ?";
static const char kInsertLogSql[] =
    "INSERT INTO log_vote (lv_email, lv_userid, lv_datereq, lv_datesend, lv_range_day, "
    "lv_range_hours, lv_range_minute, lv_range_second) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
static const char kFlagSql[] = "UPDATE tmp_email SET te_flag = ? WHERE te_email = ?";
static const char kLockArtistsSql[] =
    "SELECT va_id, va_lastpos, CASE WHEN UPPER(va_nama) = UPPER(?) THEN 1 ELSE 0 END "
    "FROM vote_artist WHERE UPPER(va_nama) IN (UPPER(?), UPPER(?), UPPER(?), UPPER(?), "
    "UPPER(?)) ORDER BY va_id FOR UPDATE";

enum Statement {
  kAccount,
  kDashboard,
  kUsersCount,
  kUsersPage,
  kSearchCount,
  kSearchPage,
  kAlatCount,
  kAlatPage,
  kLockAccount,
  kVoted,
  kInsertVote,
  kTeUpdate,
  kInsertLog,
  kFlag,
  kLockArtists,
  kStatements
};
static const char* const kSql[kStatements] = {
    [kAccount] = kAccountSql,         [kDashboard] = kDashboardSql,
    [kUsersCount] = kUsersCountSql,   [kUsersPage] = kUsersPageSql,
    [kSearchCount] = kSearchCountSql, [kSearchPage] = kSearchPageSql,
    [kAlatCount] = kAlatCountSql,     [kAlatPage] = kAlatPageSql,
    [kLockAccount] = kLockAccountSql, [kVoted] = kVotedSql,
    [kInsertVote] = kInsertVoteSql,   [kTeUpdate] = kTeUpdateSql,
    [kInsertLog] = kInsertLogSql,     [kFlag] = kFlagSql,
    [kLockArtists] = kLockArtistsSql,
};

// The tally's one statement takes its shape from the vote: one or two markers, one to five
// distinct artists counted, one to five rows locked. Each shape is prepared when first met.
#define TALLY_SHAPES (2 * 5 * 5)

static const char* host = "127.0.0.1";
static unsigned port = 3306;
static const char* database = "tallirow_bench";
static const char* user;
static const char* password;
static long long pool = 0, users = 0, vote_first = 1, vote_last = 0, votes_each = 0;
static int connections;
static atomic_int stop;

// The parameters of one execution: only the first n are read, so it needs no clearing.
typedef struct {
  MYSQL_BIND bind[kMaxParams];
  long long ints[kMaxParams];
  char text[kMaxParams][kTextSize];
  unsigned long length[kMaxParams];
  MYSQL_TIME time[kMaxParams];
  int n;
} Params;

static void Int(Params* p, long long v) {
  MYSQL_BIND* b = &p->bind[p->n];
  memset(b, 0, sizeof *b);
  p->ints[p->n] = v;
  b->buffer_type = MYSQL_TYPE_LONGLONG;
  b->buffer = &p->ints[p->n++];
}

static void Text(Params* p, const char* format, ...) {
  MYSQL_BIND* b = &p->bind[p->n];
  memset(b, 0, sizeof *b);
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(p->text[p->n], kTextSize, format, args);
  va_end(args);
  p->length[p->n] = written < kTextSize ? (unsigned long)written : kTextSize - 1;
  b->buffer_type = MYSQL_TYPE_STRING;
  b->buffer = p->text[p->n];
  b->buffer_length = kTextSize;
  b->length = &p->length[p->n++];
}

static void Time(Params* p, const MYSQL_TIME* t) {
  MYSQL_BIND* b = &p->bind[p->n];
  memset(b, 0, sizeof *b);
  p->time[p->n] = *t;
  b->buffer_type = MYSQL_TYPE_DATETIME;
  b->buffer = &p->time[p->n++];
}

// What a statement answered: its first rows' integer and time columns, which the vote reads
// back, and the number of rows.
typedef struct {
  long long ints[kKeptRows][kMaxColumns];
  MYSQL_TIME time[kKeptRows][kMaxColumns];
  int rows;
} Rows;

// One connection's state.
typedef struct {
  int id;
  MYSQL* mysql;
  MYSQL_STMT* stmt[kStatements];
  MYSQL_STMT* tally[TALLY_SHAPES];
  uint64_t random;
  long long done;  // vote transactions begun, for the next fresh account
  double* latency;
  size_t count, capacity;
  int errors;
  int reported;
} Client;

static void Report(Client* c, const char* what, int code, const char* message) {
  if (c->reported++ < 3) {
    fprintf(stderr, "mariadb_loop: connection %d: %s: %d %s\n", c->id, what, code, message);
  }
}

static long long Random(Client* c, long long low, long long high) {
  // xorshift64*: the draws need to be uniform and cheap, not secret.
  c->random ^= c->random >> 12;
  c->random ^= c->random << 25;
  c->random ^= c->random >> 27;
  const uint64_t r = c->random * 2685821657736338717ULL;
  return low + (long long)(r % (uint64_t)(high - low + 1));
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static MYSQL_STMT* Prepare(Client* c, const char* sql) {
  MYSQL_STMT* stmt = mysql_stmt_init(c->mysql);
  if (stmt == NULL) return NULL;
  const my_bool update_max_length = 1;
  mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_prepare(stmt, sql, strlen(sql)) != 0) {
    Report(c, "prepare", mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    mysql_stmt_close(stmt);
    return NULL;
  }
  return stmt;
}

// Reads every row into buffers typed by the columns, as the server's driver does; keeps the
// first rows' integers and times in `out` when given. Returns the error code, 0 on success.
static int ReadRows(MYSQL_STMT* stmt, Rows* out) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (meta == NULL) return mysql_stmt_errno(stmt);
  int code = 0;
  const unsigned count = mysql_num_fields(meta);
  if (count > kMaxColumns || mysql_stmt_store_result(stmt) != 0) {
    code = count > kMaxColumns ? CR_UNKNOWN_ERROR : mysql_stmt_errno(stmt);
    mysql_free_result(meta);
    return code;
  }
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  MYSQL_BIND bind[kMaxColumns];
  long long ints[kMaxColumns];
  double doubles[kMaxColumns];
  MYSQL_TIME times[kMaxColumns];
  char* texts[kMaxColumns] = {0};
  unsigned long lengths[kMaxColumns];
  my_bool nulls[kMaxColumns];
  memset(bind, 0, sizeof bind);
  for (unsigned k = 0; k < count; ++k) {
    bind[k].length = &lengths[k];
    bind[k].is_null = &nulls[k];
    switch (fields[k].type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        bind[k].buffer_type = MYSQL_TYPE_LONGLONG;
        bind[k].buffer = &ints[k];
        bind[k].is_unsigned = (fields[k].flags & UNSIGNED_FLAG) != 0;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        bind[k].buffer_type = MYSQL_TYPE_DOUBLE;
        bind[k].buffer = &doubles[k];
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        bind[k].buffer_type = MYSQL_TYPE_DATETIME;
        bind[k].buffer = &times[k];
        break;
      default:
        bind[k].buffer_type = MYSQL_TYPE_STRING;
        texts[k] = malloc(fields[k].max_length + 1);
        bind[k].buffer = texts[k];
        bind[k].buffer_length = fields[k].max_length + 1;
    }
  }
  if (mysql_stmt_bind_result(stmt, bind) != 0) {
    code = mysql_stmt_errno(stmt);
  } else {
    int rows = 0;
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) {
        code = mysql_stmt_errno(stmt);
        break;
      }
      if (out != NULL && rows < kKeptRows) {
        for (unsigned k = 0; k < count; ++k) {
          out->ints[rows][k] = nulls[k] ? 0 : ints[k];
          if (bind[k].buffer_type == MYSQL_TYPE_DATETIME) out->time[rows][k] = times[k];
        }
      }
      ++rows;
    }
    if (out != NULL) out->rows = rows;
  }
  mysql_stmt_free_result(stmt);
  for (unsigned k = 0; k < count; ++k) free(texts[k]);
  mysql_free_result(meta);
  return code;
}

// Runs one prepared statement with `p` bound. Returns the error code, 0 on success.
static int Run(Client* c, MYSQL_STMT* stmt, Params* p, Rows* out) {
  if (p != NULL && p->n > 0 && mysql_stmt_bind_param(stmt, p->bind) != 0) {
    return (int)mysql_stmt_errno(stmt);
  }
  if (mysql_stmt_execute(stmt) != 0) {
    const int code = (int)mysql_stmt_errno(stmt);
    if (code != ER_LOCK_DEADLOCK && code != ER_LOCK_WAIT_TIMEOUT) {
      Report(c, "execute", code, mysql_stmt_error(stmt));
    }
    return code;
  }
  if (mysql_stmt_field_count(stmt) > 0) return ReadRows(stmt, out);
  return 0;
}

static int Simple(Client* c, const char* sql) {
  if (mysql_query(c->mysql, sql) == 0) return 0;
  Report(c, sql, mysql_errno(c->mysql), mysql_error(c->mysql));
  return (int)mysql_errno(c->mysql);
}

#define RUN(stmt, params, out)                         \
  do {                                                 \
    const int code_ = Run(c, (stmt), (params), (out)); \
    if (code_ != 0) return code_;                      \
  } while (0)

static int Accounts(Client* c) {
  Params p;
  p.n = 0;
  Text(&p, "acct%lld@bench.test", Random(c, 1, pool));
  RUN(c->stmt[kAccount], &p, NULL);
  return 0;
}

static int Dashboard(Client* c) {
  RUN(c->stmt[kDashboard], NULL, NULL);
  return 0;
}

static int Users(Client* c) {
  Params p;
  p.n = 0;
  RUN(c->stmt[kUsersCount], NULL, NULL);
  Int(&p, 10);
  Int(&p, (Random(c, 1, users / 10) - 1) * 10);
  RUN(c->stmt[kUsersPage], &p, NULL);
  return 0;
}

static int UsersSearch(Client* c) {
  Params p;
  p.n = 0;
  Text(&p, "%%%lld%%", Random(c, 100, 999));
  RUN(c->stmt[kSearchCount], &p, NULL);
  Int(&p, 10);
  Int(&p, 0);
  RUN(c->stmt[kSearchPage], &p, NULL);
  return 0;
}

static int Alat(Client* c) {
  Params p;
  p.n = 0;
  Int(&p, Random(c, 1, 10));
  Int(&p, Random(c, 1, 10));
  RUN(c->stmt[kAlatCount], &p, NULL);
  Int(&p, 10);
  Int(&p, (Random(c, 1, 10) - 1) * 10);
  RUN(c->stmt[kAlatPage], &p, NULL);
  return 0;
}

static void UtcNow(MYSQL_TIME* t) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  gmtime_r(&ts.tv_sec, &tm);
  memset(t, 0, sizeof *t);
  t->year = tm.tm_year + 1900;
  t->month = tm.tm_mon + 1;
  t->day = tm.tm_mday;
  t->hour = tm.tm_hour;
  t->minute = tm.tm_min;
  t->second = tm.tm_sec;
  t->second_part = ts.tv_nsec / 1000;
  t->time_type = MYSQL_TIMESTAMP_DATETIME;
}

static double Seconds(const MYSQL_TIME* t) {
  struct tm tm = {.tm_year = t->year - 1900,
                  .tm_mon = t->month - 1,
                  .tm_mday = t->day,
                  .tm_hour = t->hour,
                  .tm_min = t->minute,
                  .tm_sec = t->second};
  return (double)timegm(&tm) + t->second_part / 1e6;
}

// One step of the tally: artist `name` gets `value` (the marker, or votes to add).
typedef struct {
  int name;
  long long value;
} Step;

// The tally statement for `markers` marker steps, `counts` count steps and `ids` locked rows,
// written as the server writes it: placeholders only.
static MYSQL_STMT* TallyStatement(Client* c, int markers, int counts, int ids) {
  MYSQL_STMT** slot = &c->tally[((markers - 1) * 5 + (counts - 1)) * 5 + (ids - 1)];
  if (*slot != NULL) return *slot;
  char sql[1024] = "UPDATE vote_artist SET va_lastpos = CASE";
  for (int i = 0; i < markers; ++i) strcat(sql, " WHEN UPPER(va_nama) = UPPER(?) THEN ?");
  strcat(sql, " ELSE va_lastpos END, va_nowvote = va_nowvote");
  for (int i = 0; i < counts; ++i)
    strcat(sql, " + CASE WHEN UPPER(va_nama) = UPPER(?) THEN ? ELSE 0 END");
  strcat(sql, " WHERE va_id IN (");
  for (int i = 0; i < ids; ++i) strcat(sql, i == 0 ? "?" : ", ?");
  strcat(sql, ")");
  *slot = Prepare(c, sql);
  return *slot;
}

// The vote's transaction once: the server's statements on MariaDB, in its order, for pool
// account `n` and artists `dj`.
static int VoteOnce(Client* c, long long n, const int dj[5]) {
  Params p;
  p.n = 0;
  Rows rows;
  MYSQL_TIME now;
  UtcNow(&now);
  Text(&p, "acct%lld@bench.test", n);
  RUN(c->stmt[kLockAccount], &p, NULL);
  RUN(c->stmt[kVoted], &p, &rows);
  if (rows.rows != 1 || rows.ints[0][0] != 0) {
    Report(c, "vote", 0, "the account has voted before");
    return CR_UNKNOWN_ERROR;
  }
  p.n = 0;
  Text(&p, "Acct %lld", n);
  Text(&p, "acct%lld@bench.test", n);
  Text(&p, "acct%lld@bench.test", n);
  Text(&p, "pw%lld", n);
  Int(&p, 1);
  Int(&p, 0);
  Text(&p, "ARTIST%d,ARTIST%d,ARTIST%d,ARTIST%d,ARTIST%d", dj[0], dj[1], dj[2], dj[3], dj[4]);
  Text(&p, "Gsuite");
  Time(&p, &now);
  Text(&p, "bench");
  RUN(c->stmt[kInsertVote], &p, NULL);

  p.n = 0;
  Text(&p, "acct%lld@bench.test", n);
  RUN(c->stmt[kTeUpdate], &p, &rows);
  const MYSQL_TIME base = rows.rows > 0 ? rows.time[rows.rows - 1][0] : now;
  double gap = Seconds(&now) - Seconds(&base);
  const long long total = gap > 0 ? (long long)gap : 0;
  Int(&p, 0);
  Time(&p, &base);
  Time(&p, &now);
  Int(&p, total / 86400);
  Int(&p, total % 86400 / 3600);
  Int(&p, total % 3600 / 60);
  Int(&p, total % 60);
  RUN(c->stmt[kInsertLog], &p, NULL);

  p.n = 0;
  Int(&p, kUsedByVote);
  Text(&p, "acct%lld@bench.test", n);
  RUN(c->stmt[kFlag], &p, NULL);

  // The artist rows last, locked in one statement, DJ3's marker read under the lock.
  p.n = 0;
  Text(&p, "ARTIST%d", dj[2]);
  for (int i = 0; i < 5; ++i) Text(&p, "ARTIST%d", dj[i]);
  RUN(c->stmt[kLockArtists], &p, &rows);
  if (rows.rows == 0) return 0;
  const int ids = rows.rows < kKeptRows ? rows.rows : kKeptRows;
  long long dj3_mark = 0;
  for (int r = 0; r < ids; ++r) {
    if (rows.ints[r][2] == 1) dj3_mark = rows.ints[r][1];
  }
  // DJ3's marker cleared (when it was 1) before DJ1's is set; a name given in several
  // positions counts as many at once.
  Step steps[7];
  int markers = 0;
  if (dj3_mark == 1) steps[markers++] = (Step){dj[2], 0};
  steps[markers++] = (Step){dj[0], 1};
  int counts = 0;
  for (int i = 0; i < 5; ++i) {
    int same = markers;
    while (same < markers + counts && steps[same].name != dj[i]) ++same;
    if (same < markers + counts) {
      ++steps[same].value;
    } else {
      steps[markers + counts++] = (Step){dj[i], 1};
    }
  }
  MYSQL_STMT* tally = TallyStatement(c, markers, counts, ids);
  if (tally == NULL) return CR_UNKNOWN_ERROR;
  p.n = 0;
  for (int i = markers - 1; i >= 0; --i) {  // the last marker step wins, so it comes first
    Text(&p, "ARTIST%d", steps[i].name);
    Int(&p, steps[i].value);
  }
  for (int i = markers; i < markers + counts; ++i) {
    Text(&p, "ARTIST%d", steps[i].name);
    Int(&p, steps[i].value);
  }
  for (int r = 0; r < ids; ++r) Int(&p, rows.ints[r][0]);
  RUN(tally, &p, NULL);
  return 0;
}

// A vote through the next fresh account of this connection, run again (as the server does)
// when MariaDB ends it for a deadlock or a lock wait. Returns -1 when the connection's
// accounts have run out.
static int Vote(Client* c) {
  const long long n = vote_first + c->done * connections + c->id;
  if (n > vote_last) return -1;
  ++c->done;
  int dj[5];
  for (int i = 0; i < 5; ++i) dj[i] = (int)Random(c, 1, 100);
  Params p;
  p.n = 0;
  Text(&p, "acct%lld@bench.test", n);
  RUN(c->stmt[kAccount], &p, NULL);
  for (int attempt = 1;; ++attempt) {
    int code = Simple(c, "START TRANSACTION");
    if (code == 0) code = VoteOnce(c, n, dj);
    if (code == 0) code = Simple(c, "COMMIT");
    if (code == 0) return 0;
    Simple(c, "ROLLBACK");
    if ((code != ER_LOCK_DEADLOCK && code != ER_LOCK_WAIT_TIMEOUT) || attempt == kVoteTries) {
      return code;
    }
  }
}

// Each returns 0, the error code of the statement that failed, or -1 when the connection has
// no work left.
typedef int (*Transaction)(Client*);

static const struct {
  const char* name;
  Transaction run;
  int statements[kStatements + 1];  // prepared up front, -1 closes the list
} kScenarios[] = {
    {"accounts", Accounts, {kAccount, -1}},
    {"dashboard", Dashboard, {kDashboard, -1}},
    {"users", Users, {kUsersCount, kUsersPage, -1}},
    {"users_search", UsersSearch, {kSearchCount, kSearchPage, -1}},
    {"alat", Alat, {kAlatCount, kAlatPage, -1}},
    {"vote",
     Vote,
     {kAccount, kLockAccount, kVoted, kInsertVote, kTeUpdate, kInsertLog, kFlag, kLockArtists, -1}},
};
static int scenario;

static pthread_barrier_t ready;
static atomic_int setup_failed;

static int Connect(Client* c) {
  c->mysql = mysql_init(NULL);
  if (c->mysql == NULL) return -1;
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(c->mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(c->mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The server's session: times in UTC and read committed.
  mysql_optionsv(c->mysql, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  mysql_optionsv(c->mysql, MYSQL_INIT_COMMAND,
                 "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  if (mysql_real_connect(c->mysql, host, user, password, database, port, NULL, 0) == NULL) {
    Report(c, "connect", mysql_errno(c->mysql), mysql_error(c->mysql));
    return -1;
  }
  for (const int* s = kScenarios[scenario].statements; *s >= 0; ++s) {
    if ((c->stmt[*s] = Prepare(c, kSql[*s])) == NULL) return -1;
  }
  return 0;
}

static void Keep(Client* c, double latency) {
  if (c->count == c->capacity) {
    c->capacity = c->capacity ? 2 * c->capacity : 4096;
    c->latency = realloc(c->latency, c->capacity * sizeof *c->latency);
    if (c->latency == NULL) abort();
  }
  c->latency[c->count++] = latency;
}

static void* Loop(void* arg) {
  Client* c = arg;
  if (Connect(c) != 0) atomic_store(&setup_failed, 1);
  pthread_barrier_wait(&ready);
  if (atomic_load(&setup_failed)) return NULL;
  pthread_barrier_wait(&ready);
  const Transaction run = kScenarios[scenario].run;
  for (long long k = 0; !atomic_load(&stop) && (votes_each == 0 || k < votes_each); ++k) {
    const double start = Now();
    const int code = run(c);
    if (code < 0) break;
    if (code == 0) {
      Keep(c, Now() - start);
    } else {
      ++c->errors;
      // A lost connection ends this client; a statement's error ends only its transaction.
      if (mysql_ping(c->mysql) != 0) break;
    }
  }
  return NULL;
}

static int Compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double At(const double* sorted, size_t n, double percent) {
  size_t i = (size_t)(n * percent / 100 + 0.999999);
  return sorted[i < 1 ? 0 : i - 1] * 1000;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s SCENARIO CONNECTIONS SECONDS [NAME=VALUE ...]\n", argv[0]);
    return 2;
  }
  scenario = -1;
  for (size_t s = 0; s < sizeof kScenarios / sizeof kScenarios[0]; ++s) {
    if (strcmp(argv[1], kScenarios[s].name) == 0) scenario = (int)s;
  }
  connections = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  for (int i = 4; i < argc; ++i) {
    const char* value = strchr(argv[i], '=');
    if (value == NULL) return 2;
    const size_t key = (size_t)(value++ - argv[i]);
#define IS(name) (key == strlen(name) && strncmp(argv[i], name, key) == 0)
    if (IS("host"))
      host = value;
    else if (IS("port"))
      port = (unsigned)atoi(value);
    else if (IS("db"))
      database = value;
    else if (IS("pool"))
      pool = atoll(value);
    else if (IS("users"))
      users = atoll(value);
    else if (IS("first"))
      vote_first = atoll(value);
    else if (IS("last"))
      vote_last = atoll(value);
    else if (IS("votes"))
      votes_each = atoll(value);
    else
      return 2;
#undef IS
  }
  user = getenv("MAIN_DB_USER");
  password = getenv("MAIN_DB_PASSWORD");
  if (scenario < 0 || connections < 1 || connections > 1024 || user == NULL ||
      (scenario == 0 && pool < 1) || (scenario == 2 && users < 10) ||
      (scenario == 5 && vote_last < vote_first)) {
    fprintf(stderr, "%s: bad arguments or MAIN_DB_USER unset\n", argv[0]);
    return 2;
  }
  mysql_library_init(0, NULL, NULL);
  Client* clients = calloc((size_t)connections, sizeof *clients);
  pthread_t* threads = calloc((size_t)connections, sizeof *threads);
  pthread_barrier_init(&ready, NULL, (unsigned)connections + 1);
  const uint64_t seed = (uint64_t)time(NULL) * 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < connections; ++i) {
    clients[i].id = i;
    clients[i].random = seed ^ ((uint64_t)(i + 1) * 0xD1B54A32D192ED03ULL);
    if (clients[i].random == 0) clients[i].random = 1;
    pthread_create(&threads[i], NULL, Loop, &clients[i]);
  }
  // Every connection opened and its statements prepared before the clock starts.
  pthread_barrier_wait(&ready);
  if (atomic_load(&setup_failed)) {
    for (int i = 0; i < connections; ++i) pthread_join(threads[i], NULL);
    return 1;
  }
  const double start = Now();
  pthread_barrier_wait(&ready);
  if (votes_each == 0) {
    struct timespec wait = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    nanosleep(&wait, NULL);
    atomic_store(&stop, 1);
  }
  for (int i = 0; i < connections; ++i) pthread_join(threads[i], NULL);
  const double elapsed = Now() - start;

  size_t total = 0;
  int errors = 0;
  for (int i = 0; i < connections; ++i) {
    total += clients[i].count;
    errors += clients[i].errors;
  }
  double* all = malloc((total ? total : 1) * sizeof *all);
  size_t at = 0;
  for (int i = 0; i < connections; ++i) {
    memcpy(all + at, clients[i].latency, clients[i].count * sizeof *all);
    at += clients[i].count;
  }
  qsort(all, total, sizeof *all, Compare);
  if (total > 0) {
    printf("%.2f %.3f %.3f %.3f %d\n", total / elapsed, At(all, total, 50), At(all, total, 99),
           At(all, total, 99.9), errors);
  } else {
    printf("0 0 0 0 %d\n", errors);
  }
  return 0;
}
