-- Allocation of small objects, as bench/alloc.st (a two-field table per iteration).
local start = os.clock()
local last = nil
local sum = 0
for i = 1, tonumber(arg[1]) do
  last = {left = i, right = last}
  sum = sum + (last.left & 15)
  if i & 1023 == 0 then last = nil end
end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
