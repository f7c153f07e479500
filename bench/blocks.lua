-- Iteration with closures, as bench/blocks.st (collect, inject and do written as functions).
local function collect(t, f) local r = {} for i = 1, #t do r[i] = f(t[i]) end return r end
local function inject(t, acc, f) for i = 1, #t do acc = f(acc, t[i]) end return acc end
local function each(t, f) for i = 1, #t do f(t[i]) end end
local start = os.clock()
local a = {}
for i = 1, 1000 do a[i] = i end
local sum = 0
for round = 1, tonumber(arg[1]) do
  local b = collect(a, function(e) return (e + round) % 1000 end)
  sum = inject(b, sum, function(acc, e) return acc + e end) % 1000000
  each(b, function(e) sum = sum + e % 2 end)
end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
