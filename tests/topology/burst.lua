-- wrk script of the burst test: counts the answers whose status is not 200
-- (wrk's own count has only those of 400 and more) and prints the run's
-- figures as one JSON object on the last line of wrk's output. Latencies
-- are microseconds.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  not_200 = 0
end

function response(status, headers, body)
  if status ~= 200 then not_200 = not_200 + 1 end
end

function done(summary, latency, requests)
  local answered_otherwise = 0
  for _, thread in ipairs(threads) do
    answered_otherwise = answered_otherwise + thread:get("not_200")
  end
  local e = summary.errors
  io.write(string.format(
    '{"requests":%d,"not_200":%d,"connect_errors":%d,"read_errors":%d,' ..
    '"write_errors":%d,"timeouts":%d,"p99_us":%d,"max_us":%d}\n',
    summary.requests, answered_otherwise, e.connect, e.read, e.write, e.timeout,
    latency:percentile(99), latency.max))
end
