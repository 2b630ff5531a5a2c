-- Recursion: the Fibonacci number of 23 by the doubly recursive definition,
-- the argument and the result of each level on a stack of arrays as the
-- twin keeps them; the calls counted.
local nstack, rstack, sp, calls = {}, {}, 1, 0
local function fib_step()
  calls = calls + 1
  if nstack[sp] < 2 then
    rstack[sp] = nstack[sp]
  else
    sp = sp + 1
    nstack[sp] = nstack[sp - 1] - 1
    fib_step()
    rstack[sp - 1] = rstack[sp]
    nstack[sp] = nstack[sp - 1] - 2
    fib_step()
    rstack[sp - 1] = rstack[sp - 1] + rstack[sp]
    sp = sp - 1
  end
end
function run()
  calls = 0
  sp = 1
  nstack[1] = 23
  fib_step()
  return rstack[1] + calls
end
if not BENCH then print(run()) end
