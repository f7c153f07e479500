-- Raising an error and catching it, in a loop, as bench/exceptions.st.
local start = os.clock()
local sum = 0
local function body(i) if i % 2 == 1 then error("odd") end return 2 end
for i = 1, tonumber(arg[1]) do
  local ok, v = pcall(body, i)
  sum = sum + (ok and v or 1)
end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
