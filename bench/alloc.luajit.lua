-- Allocation of small objects, as bench/alloc.st (LuaJIT has bit.band where Lua 5.4 has &).
local start = os.clock()
local last = nil
local sum = 0
for i = 1, tonumber(arg[1]) do
  last = {left = i, right = last}
  sum = sum + bit.band(last.left, 15)
  if bit.band(i, 1023) == 0 then last = nil end
end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
