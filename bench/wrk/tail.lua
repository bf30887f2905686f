-- Loaded by every scenario: wrk's --latency report stops at p99, so the p99.9 is printed
-- here, in milliseconds, for bench/run.sh to read.
function done(summary, latency, requests)
  io.write(string.format("p99.9 %.3f\n", latency:percentile(99.9) / 1000))
end
