-- wrk script for the benchmark: sends the request that BENCH_METHOD and
-- BENCH_BODY name (a GET when unset), as from the client address that
-- BENCH_FORWARDED_FOR names (sent as X-Forwarded-For, which the service
-- believes from a loopback peer; none when unset), and prints the run's
-- figures as one JSON object on the last line of wrk's output. Latencies
-- are microseconds.
local method = os.getenv("BENCH_METHOD")
local body = os.getenv("BENCH_BODY")
local client = os.getenv("BENCH_FORWARDED_FOR")
if method and method ~= "" then wrk.method = method end
if body and body ~= "" then
  wrk.body = body
  wrk.headers["Content-Type"] = "application/json"
end
if client and client ~= "" then wrk.headers["X-Forwarded-For"] = client end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"duration_us":%d,"bytes":%d,"connect_errors":%d,' ..
    '"read_errors":%d,"write_errors":%d,"status_errors":%d,"timeouts":%d,' ..
    '"p50_us":%d,"p99_us":%d,"max_us":%d}\n',
    summary.requests, summary.duration, summary.bytes, e.connect, e.read,
    e.write, e.status, e.timeout, latency:percentile(50), latency:percentile(99),
    latency.max))
end
