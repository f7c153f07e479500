-- Array stores and loads in a loop, as bench/array.st.
local start = os.clock()
local a = {}
local sum = 0
for round = 1, tonumber(arg[1]) do
  for i = 1, 1000 do a[i] = i + round end
  sum = 0
  for i = 1, 1000 do sum = sum + a[i] end
end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
