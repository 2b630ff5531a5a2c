-- Calls with a reference argument: bump(s, i mod 100) for i = 1 .. 300000.
-- Lua has no reference parameters: the new value comes back as the result.
local function bump(t, b)
  return t + b
end
function run()
  local s = 0
  for i = 1, 300000 do
    s = bump(s, i % 100)
  end
  return s
end
if not BENCH then print(run()) end
