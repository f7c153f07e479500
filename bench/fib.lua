-- Recursive Fibonacci, as bench/fib.st.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local start = os.clock()
local result = fib(tonumber(arg[1]))
print(string.format("ms=%d result=%d", math.floor((os.clock() - start) * 1000 + 0.5), result))
