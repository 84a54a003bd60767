-- Lua sieve: array sieve of Eratosthenes run SIEVE_REPS times over one array, as
-- bench/native/sieve.c (1 for a candidate, 0 for a struck-out number).
-- Usage: lua sieve.lua [LIMIT REPS]   (defaults 1000000 and 400; the smoke run passes small ones)

local SIEVE_LIMIT = tonumber(arg[1]) or 1000000
local SIEVE_REPS = tonumber(arg[2]) or 400

local is_candidate = {}

local function count_primes()
    for i = 0, SIEVE_LIMIT - 1 do is_candidate[i] = 1 end
    is_candidate[0] = 0
    is_candidate[1] = 0
    local i = 2
    while i * i < SIEVE_LIMIT do
        if is_candidate[i] ~= 0 then
            for multiple = i * i, SIEVE_LIMIT - 1, i do is_candidate[multiple] = 0 end
        end
        i = i + 1
    end
    local primes = 0
    for j = 0, SIEVE_LIMIT - 1 do
        if is_candidate[j] ~= 0 then primes = primes + 1 end
    end
    return primes
end

local primes, total = 0, 0
for _ = 1, SIEVE_REPS do
    primes = count_primes()
    total = total + primes
end
io.write(string.format("sieve: limit=%d reps=%d primes=%d total=%d\n", SIEVE_LIMIT, SIEVE_REPS,
                       primes, total))
