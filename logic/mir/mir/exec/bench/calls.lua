-- Function calls: s = add(s, i mod 100) for i = 1 .. 300000.
local function add(a, b)
  return a + b
end
function run()
  local s = 0
  for i = 1, 300000 do
    s = add(s, i % 100)
  end
  return s
end
if not BENCH then print(run()) end
