-- Binary trees, as bench/memory/bintrees.st (a node is a two-field table, a leaf has no fields).
local function make(d)
  if d == 0 then return {} end
  return {make(d - 1), make(d - 1)}
end
local function check(t)
  if t[1] == nil then return 1 end
  return 1 + check(t[1]) + check(t[2])
end
local start = os.clock()
local maxDepth = 16
local sum = check(make(maxDepth + 1))
local longLived = make(maxDepth)
for d = 4, maxDepth, 2 do
  local iterations = 1 << (maxDepth - d + 4)
  for _ = 1, iterations do sum = sum + check(make(d)) end
end
sum = sum + check(longLived)
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
