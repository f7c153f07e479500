-- A return from 20 calls deep to the caller that asked for it, as bench/nlr.st (error and pcall).
local function down(depth, f) if depth == 0 then return f() end return down(depth - 1, f) end
local function find(i)
  local ok, v = pcall(down, 20, function() error(i * 3, 0) end)
  return ok and 0 or v
end
local start = os.clock()
local sum = 0
for i = 1, tonumber(arg[1]) do sum = sum + find(i % 100) end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
