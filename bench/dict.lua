-- A table with integer keys 0-4095, as bench/dict.st.
local start = os.clock()
local n = tonumber(arg[1])
local d = {}
for i = 1, n do d[i % 4096] = i end
local sum = 0
for i = 1, n do sum = sum + d[i * 7 % 4096] % 100 end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
