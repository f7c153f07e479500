-- Sorting pseudo-random integers with a comparison function, as bench/sort.st.
local start = os.clock()
local n = tonumber(arg[1])
local a, x = {}, 1
for i = 1, n do x = (x * 75 + 74) % 65537; a[i] = x end
table.sort(a, function(p, q) return p < q end)
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), a[1] + a[math.floor(n / 2)] * 3 + a[n] * 7))
