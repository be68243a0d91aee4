-- wrk script for the benchmark: sends the request that BENCH_METHOD and
-- BENCH_BODY name (a GET when unset), as from the client address that
-- BENCH_FORWARDED_FOR names (sent as X-Forwarded-For, which the service
-- believes from a loopback peer; none when unset), and prints the run's
-- figures as one JSON object on the last line of wrk's output. Latencies
-- are microseconds.
--
-- wrk itself counts only the answers with a status of 400 or more. When
-- BENCH_EXPECT_STATUS names a status, every answer of another status is
-- counted too ("unexpected_status"; -1 when unset): handing each answer to
-- the script costs wrk time, so only the scenarios that need it ask.
local method = os.getenv("BENCH_METHOD")
local body = os.getenv("BENCH_BODY")
local client = os.getenv("BENCH_FORWARDED_FOR")
local expected = tonumber(os.getenv("BENCH_EXPECT_STATUS") or "")
if method and method ~= "" then wrk.method = method end
if body and body ~= "" then
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
end
if client and client ~= "" then wrk.headers["X-Forwarded-For"] = client end

-- Each of wrk's threads runs the script in a Lua state of its own: the
-- counts are read from every thread once the run is done.
local threads = {}
setup = function(thread) table.insert(threads, thread) end

if expected then
  unexpected = 0
  response = function(status)
    if status ~= expected then unexpected = unexpected + 1 end
  end
end

local function unexpected_status()
  if not expected then return -1 end
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("unexpected") end
  return total
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"duration_us":%d,"bytes":%d,"connect_errors":%d,' ..
    '"read_errors":%d,"write_errors":%d,"status_errors":%d,"timeouts":%d,' ..
    '"unexpected_status":%d,"p50_us":%d,"p99_us":%d,"max_us":%d}\n',
    summary.requests, summary.duration, summary.bytes, e.connect, e.read,
    e.write, e.status, e.timeout, unexpected_status(), latency:percentile(50),
    latency:percentile(99), latency.max))
end
