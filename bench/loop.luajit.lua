-- An inlined integer loop, as bench/loop.st (LuaJIT has bit.band where Lua 5.4 has &).
local band = bit.band
local start = os.clock()
local sum = 0
for i = 1, tonumber(arg[1]) do sum = sum + band(i, 7) - 3 end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
