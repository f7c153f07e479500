-- Binary trees, as bench/trees.st: build a complete tree of depth 12 and count its nodes.
local function tree(depth)
  if depth == 0 then return {} end
  return {left = tree(depth - 1), right = tree(depth - 1)}
end
local function check(t)
  if t.left == nil then return 1 end
  return 1 + check(t.left) + check(t.right)
end
local start = os.clock()
local sum = 0
for i = 1, tonumber(arg[1]) do sum = sum + check(tree(12)) end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
