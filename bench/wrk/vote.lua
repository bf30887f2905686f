-- POST /api/v1/vote/submit_vote: each request votes through a pool account that has never
-- voted, for five random artists. Pool accounts BENCH_VOTE_FIRST..BENCH_VOTE_LAST are dealt
-- out among the threads; a thread stops before its share runs out (BENCH_THREADS threads).
wrk.method = "POST"
wrk.headers["x-api-key"] = os.getenv("BENCH_API_KEY")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
local first = tonumber(os.getenv("BENCH_VOTE_FIRST"))
local last = tonumber(os.getenv("BENCH_VOTE_LAST"))
local step = tonumber(os.getenv("BENCH_THREADS"))
local threads = 0

function setup(thread)
  thread:set("tid", threads)
  threads = threads + 1
end

local next_account, margin

function init()
  math.randomseed(os.time() * 100 + tid)
  next_account = first + tid
  -- Requests already handed out when the thread stops: one per connection, and some.
  margin = 4 * step * tonumber(os.getenv("BENCH_CONNECTIONS"))
end

local function artist()
  return "artist" .. math.random(100)
end

function request()
  if next_account > last then
    return wrk.format("GET", "/health")
  end
  local body = "email=acct" .. next_account .. "%40bench.test&dj1=" .. artist() .. "&dj2=" ..
               artist() .. "&dj3=" .. artist() .. "&dj4=" .. artist() .. "&dj5=" .. artist() ..
               "&account_type=1&status=bench"
  next_account = next_account + step
  return wrk.format(nil, "/api/v1/vote/submit_vote", nil, body)
end

function response()
  if next_account + margin > last then
    wrk.thread:stop()
  end
end

dofile("bench/wrk/tail.lua")
