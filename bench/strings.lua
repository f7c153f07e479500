-- String building, as bench/strings.st: pieces gathered, then joined once per round.
local start = os.clock()
local size = 0
for round = 1, math.floor(tonumber(arg[1]) / 1000) do
  local parts = {}
  for i = 1, 1000 do parts[#parts + 1] = "item"; parts[#parts + 1] = tostring(i % 97) end
  size = size + #table.concat(parts)
end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), size))
