-- Lua fib: naive doubly recursive Fibonacci, as bench/native/fib.c.
-- Usage: lua fib.lua [N]   (N defaults to 40; the smoke run passes a small one)

local FIB_N = tonumber(arg[1]) or 40

local function fib(n)
    if n < 2 then return n end
    return fib(n - 1) + fib(n - 2)
end

local n = FIB_N
local result = fib(n)
io.write(string.format("fib(%d) = %d\n", n, result))
