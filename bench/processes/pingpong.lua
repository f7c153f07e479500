-- The peer of pingpong.st: two coroutines handing control to each other, two switches a round.
local rounds = tonumber(arg and arg[1]) or 1000000
local other = coroutine.wrap(function()
  while true do coroutine.yield() end
end)
local start = os.clock()
for _ = 1, rounds do other() end
local ms = math.floor((os.clock() - start) * 1000 + 0.5)
print(string.format("ms=%d result=%d", ms, rounds * 2))
