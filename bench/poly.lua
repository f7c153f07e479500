-- A method call over four receiver classes in turn (metatables), as bench/poly.st.
local function class(area)
  local c = {}
  c.__index = c
  c.area = area
  return c
end
local A = class(function(self) return self.size * self.size end)
local B = class(function(self) return self.size * 2 end)
local C = class(function(self) return self.size + 3 end)
local D = class(function(self) return self.size - 1 end)
local shapes = {}
for k, c in ipairs({A, B, C, D}) do shapes[k] = setmetatable({size = 3}, c) end
local start = os.clock()
local sum = 0
for i = 1, tonumber(arg[1]) do sum = sum + shapes[(i % 4) + 1]:area() end
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), sum))
