-- POST /api/v1/auth/login: a random user with the right password (a bcrypt check each).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local users = tonumber(os.getenv("BENCH_USERS"))
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end

function init()
  math.randomseed(os.time() * 100 + tid)
end

function request()
  local body = '{"username":"bench' .. math.random(users) ..
               '@users.test","password":"benchpass"}'
  return wrk.format(nil, "/api/v1/auth/login", nil, body)
end

dofile("bench/wrk/tail.lua")
